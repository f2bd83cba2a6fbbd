// Control ids of the viewer's windows (their dialog template ids), shared by
// the shell, the panels and the pipeline.
#pragma once

namespace control {

// Main window.
constexpr int kExit = 2; // 'Exit'
constexpr int kMainSkin = 2055, kMainSkin2 = 2165, kMainBackdrop = 2102;
constexpr int kQuarter = 2057, kHalf = 2060, kFull = 2062, kScreen = 2064, kQuick = 2147;
constexpr int kCtrl = 2066, kMinimise = 2148, kClose = 2149, kOption = 2150, kAbout = 2152;

// Control Panel: buttons.
constexpr int kPanelClose = 2; // 'X'
constexpr int kTele = 2014, kWide = 2015, kIrisMinus = 2016, kIrisPlus = 2017;
constexpr int kAutoFocus = 2019, kAutoWhite = 2020, kNear = 2021, kFar = 2068;
constexpr int kBlueMinus = 2023, kBluePlus = 2024, kRedMinus = 2025, kRedPlus = 2026;
constexpr int kLampOn = 2027, kLampOff = 2028, kNega = 2029, kAper = 2030, kFreeze = 2031;
constexpr int kNtsc = 2032, kInput = 2033, kXga = 2034, kRotate = 2035, kFree = 2036;
constexpr int kImageSave = 2037, kRecall = 2038, kDivide2 = 2039, kShift = 2040, kDivide9 = 2041;
constexpr int kNumberKey1 = 2042; // '1' .. '8' are 2042 .. 2049
constexpr int kNumberKeyCount = 8;
constexpr int kPresetExecute = 2050, kPresetSave = 2051, kCap = 2052, kSave = 2053, kPrint = 2054;
constexpr int kPanelMini = 2125, kPanelHalf = 2126, kPanelDip = 2127;

// Control Panel: background, indicators, message line, USB 1.1 strip.
constexpr int kPanelBackground = 2018;
constexpr int kFreezeGrey = 2105, kApertureGrey = 2106, kInternal = 2107, kLampBlack = 2108;
constexpr int kMessageEmpty = 2109, kFreezeBlack = 2110, kApertureBlack = 2111;
constexpr int kExternal = 2112, kLampGrey = 2113;
constexpr int kMessageRotation90 = 2114, kMessageRotation180 = 2115, kMessageRotation270 = 2116;
constexpr int kMessagePresetExecute = 2117, kMessagePresetSave = 2118;
constexpr int kMessageImageRecall = 2119, kMessageImageSave = 2120, kMessageImageDivide = 2121;
constexpr int kMessageRecalled = 2122, kMessageDivided = 2123;
constexpr int kPanelUsb11Strip = 2150;

// Mini control bar (it shares 2014 'Tele', 2015 'Wide', 2052 'Cap', 2053
// 'Save' and 2054 'Print' with the Control Panel).
constexpr int kMiniBackground = 2103;
constexpr int kMiniAutoWhite = 2055, kMiniDip = 2056, kMiniExit = 2059, kMiniCtrl = 2124;

// Image processing dialog.
constexpr int kDipClose = 2;
constexpr int kDipBackground = 2127;
constexpr int kDipGrey = 2128, kDipNormal = 2129, kDipNegative = 2130, kDipHistogram = 2131;
constexpr int kDipBinarize = 2132, kDipThresholdSlider = 2133, kDipEdge = 2137;
constexpr int kDipEmboss = 2138, kDipRotate = 2139, kDipRotateSlider = 2140;
constexpr int kDipAngleField = 2141, kDipSharpen = 2142, kDipSharpnessSlider = 2143;
constexpr int kDipReset = 2144, kDipThresholdField = 2145, kDipSharpnessField = 2146;

// Option dialog.
constexpr int kOptionOk = 1, kOptionCancel = 2;
constexpr int kQuickFolder = 2154, kChangeFolder = 2155, kAlwaysFull = 2156, kDelayTrackbar = 2157;
constexpr int kDelaySeconds = 2158, kQuickGroup = 2159, kDelayGroup = 2160, kSecondsUnit = 2161;
constexpr int kAlwaysFullNote = 2162, kDelayNote = 2163, kSafeMode = 2164;

// About box.
constexpr int kAboutOk = 2, kAboutBuildLine = 2151;

} // namespace control
