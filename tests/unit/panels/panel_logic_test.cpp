// The Control Panel's plain logic: hold and Cap rules, command words, status indicators.
#include <gtest/gtest.h>

#include "viewer/control_ids.h"
#include "viewer/panels/panel_commands.h"
#include "viewer/panels/panel_looks.h"
#include "viewer/panels/status_indicators.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace panels;
using devlink::CommandWord;
using devlink::StatusWord;

namespace {

// Both base words carry their echo in the top byte and have bit 23 set, with the lower half zero.
// The tests OR single status bits into that half: `kValid1 | 0x40` gives 0x61800040, a valid first
// word with one bit raised.
constexpr StatusWord kValid1 = 0x61800000;
constexpr StatusWord kValid2 = 0x62800000;

// What a hold button did: the words queued and the overlay holds, in order.
struct HoldLog {
	// Words and overlay holds share one vector, so a comparison also checks the order between the
	// two kinds. Word 0x260005 is logged as "q260005", an overlay hold as its name with 1 for
	// begin or 0 for end.
	std::vector<std::string> events;
	HoldActions actions()
	{
		// The lambdas capture `this`, so the log must stay in place and outlive the returned
		// actions.
		HoldActions a;
		a.queue = [this](CommandWord w) {
			// "%06X" sets a minimum width only; a full 32-bit word needs "q", eight digits and the
			// terminator, ten characters in all.
			char text[16];
			std::snprintf(text, sizeof text, "q%06X", w);
			events.push_back(text);
		};
		a.zoomHold = [this](bool p) { events.push_back(p ? "zoom1" : "zoom0"); };
		a.irisHold = [this](bool p) { events.push_back(p ? "iris1" : "iris0"); };
		return a;
	}
};

DrawNotification Note(int id, unsigned action, unsigned state)
{
	return { id, action, state };
}

// The lookup result is dereferenced without a check, so pass only ids that the panel's button
// table holds.
const Faces &FacesOf(int id)
{
	return FindPanelButton(id)->faces;
}

} // namespace

TEST(HoldButton, PressQueuesItsWordAndReleaseTheStopWithTheOverlayHold)
{
	HoldLog log;
	PanelLookState state;
	const HoldActions actions = log.actions();
	// Pressed: selection changed, selected.
	EXPECT_EQ(PanelButtonLook(Note(control::kTele, kActionSelectionChanged, kStateSelected),
	                          false, state, actions),
	          FacesOf(control::kTele).pressed);
	// The flag lives in `state` and carries the hold from one notification to the next. A release
	// and a redraw at rest both arrive without kStateSelected; the flag is what tells them apart.
	EXPECT_TRUE(*state.HoldFlag(control::kTele));
	// A focus change while held queues the press again.
	PanelButtonLook(Note(control::kTele, kActionFocusChanged, kStateSelected | kStateFocus),
	                false, state, actions);
	// Released.
	EXPECT_EQ(PanelButtonLook(Note(control::kTele, kActionSelectionChanged, kStateFocus), false,
	                          state, actions),
	          FacesOf(control::kTele).resting);
	EXPECT_FALSE(*state.HoldFlag(control::kTele));
	// A further redraw at rest queues nothing.
	PanelButtonLook(Note(control::kTele, kActionDrawEntire, 0), false, state, actions);
	// The overlay hold comes before the word, on release as well as on press. The first two pairs
	// are the press and its repeat on the focus change, the last pair is the release with the stop
	// word 2F0005.
	const std::vector<std::string> expected { "zoom1",   "q260005", "zoom1",
		                                  "q260005", "zoom0",   "q2F0005" };
	EXPECT_EQ(log.events, expected);
}

// Each case presses the button, then sends one draw-entire notification. If the button is still
// selected, the hold is stopped and begun again; if it is disabled, only the stop is sent, so the
// camera does not keep moving behind a dead button.
TEST(HoldButton, RedrawWhileHeldStopsAndPressesAgainAndDisabledStillStops)
{
	struct Case {
		const char *name;
		int id;
		unsigned state; // of the second, draw-entire notification
		// The whole log, including the entries of the first press.
		std::vector<std::string> expected;
		bool disabledFace;
	};
	// In the first row the press logs iris1 and q210005, the redraw then ends that hold with iris0
	// and q2F0005 and starts it anew. Both iris buttons share one overlay hold and differ in the
	// word, 210005 against 21000A. The focus button logs words alone.
	const Case cases[] = {
		{ "uncovered while held",
		  control::kIrisPlus,
		  kStateSelected,
		  { "iris1", "q210005", "iris0", "q2F0005", "iris1", "q210005" },
		  false },
		{ "disabled while held",
		  control::kIrisMinus,
		  kStateDisabled,
		  { "iris1", "q21000A", "iris0", "q2F0005" },
		  true },
		{ "focus without overlay",
		  control::kNear,
		  kStateSelected,
		  { "q25000A", "q2F0005", "q25000A" },
		  false },
	};
	for (const Case &c : cases) {
		// Log and state are new for each case, because the first and last rows end with the button
		// still held.
		HoldLog log;
		PanelLookState state;
		const HoldActions actions = log.actions();
		// The returned face is ignored here; the call serves to put the button into the held
		// state.
		PanelButtonLook(Note(c.id, kActionSelectionChanged, kStateSelected), false, state,
		                actions);
		const Look look =
		    PanelButtonLook(Note(c.id, kActionDrawEntire, c.state), false, state, actions);
		EXPECT_EQ(log.events, c.expected) << c.name;
		if (c.disabledFace) {
			EXPECT_EQ(look, FacesOf(c.id).disabled) << c.name;
		}
	}
}

// The face is chosen from `state.stillLook`, while the `stillMode` argument is copied into it only
// by a press or a disabled draw. The steps share one state and depend on their order: the disabled
// draw with true sets it to 1, so the next plain draw shows releaseUp although false is passed,
// and the press with false brings it back to 0.
TEST(CapButton, FollowsStillModeAtPressAndDisableOnly)
{
	PanelLookState state; // the panel's stillLook starts at 0
	const HoldActions none;
	const int cap = control::kCap;
	EXPECT_EQ(PanelButtonLook(Note(cap, kActionDrawEntire, 0), true, state, none),
	          kPanelCapFaces.captureUp)
	    << "the resting face follows stillLook, not stillMode";
	EXPECT_EQ(PanelButtonLook(Note(cap, kActionDrawEntire, kStateDisabled), true, state, none),
	          kPanelCapFaces.disabled);
	EXPECT_TRUE(state.stillLook);
	EXPECT_EQ(PanelButtonLook(Note(cap, kActionDrawEntire, 0), false, state, none),
	          kPanelCapFaces.releaseUp);
	EXPECT_EQ(
	    PanelButtonLook(Note(cap, kActionSelectionChanged, kStateSelected), false, state, none),
	    kPanelCapFaces.captureDown);
	EXPECT_FALSE(state.stillLook);
	// Look 0 means there is no face to draw: Cap does not react to a focus change.
	EXPECT_EQ(PanelButtonLook(Note(cap, kActionFocusChanged, kStateFocus), false, state, none),
	          0);
}

TEST(PanelLooks, ModeButtonsShowFocusAndPlainOnesDisabledAndUnknownIdsNothing)
{
	PanelLookState state;
	const HoldActions none;
	const Faces &pexe = FacesOf(control::kPresetExecute);
	// A mode button has a face of its own for focus, but disabled wins when both state bits are
	// set, as the next check shows.
	EXPECT_EQ(PanelButtonLook(Note(control::kPresetExecute, kActionFocusChanged, kStateFocus),
	                          false, state, none),
	          pexe.focus);
	EXPECT_EQ(PanelButtonLook(Note(control::kPresetExecute, kActionDrawEntire,
	                               kStateFocus | kStateDisabled),
	                          false, state, none),
	          pexe.disabled);
	EXPECT_EQ(PanelButtonLook(Note(control::kAutoFocus, kActionFocusChanged, kStateDisabled),
	                          false, state, none),
	          FacesOf(control::kAutoFocus).disabled);
	EXPECT_EQ(PanelButtonLook(Note(control::kXga, kActionDrawEntire, 0), false, state, none),
	          0);
	// Every face number is distinct and inside the panel's range.
	std::map<Look, int> seen;
	for (const PanelButton &b : PanelButtons()) {
		for (Look l :
		     { b.faces.resting, b.faces.pressed, b.faces.disabled, b.faces.focus }) {
			// A zero marks a face the button does not have. Several buttons may have such gaps, so
			// zeros stay out of the range and duplicate checks.
			if (l == 0)
				continue;
			EXPECT_TRUE(l >= 601 && l <= 799) << l;
			// emplace reports false in `second` when the number is already in the map.
			EXPECT_TRUE(seen.emplace(l, b.controlId).second)
			    << "face " << l << " twice";
		}
	}
}

// Toggle buttons choose between two words by one status bit, and the sense differs: Input sends
// 040005 when its bit 0x40 is set, while Freeze sends 120005 when its bit 0x4000 is clear. Rotate
// reads the two bits 0x3000 as one of four positions and has a word for each. Buttons that do not
// depend on status give their word even for zero status words.
TEST(PanelCommands, ClickWordsFollowTheStatusBits)
{
	struct Case {
		int id;
		StatusWord word1, word2;
		CommandWord expected;
	};
	// The last row expects 0, which stands for no command: a click on Cap has no word of its own.
	const Case cases[] = {
		{ control::kAutoFocus, 0, 0, 0x020005 },
		{ control::kAutoWhite, 0, 0, 0x010005 },
		{ control::kMiniAutoWhite, 0, 0, 0x010005 },
		{ control::kLampOn, 0, 0, 0x030005 },
		{ control::kLampOff, 0, 0, 0x03000A },
		{ control::kInput, kValid1 | 0x40, 0, 0x040005 },
		{ control::kInput, kValid1, 0, 0x04000A },
		{ control::kNega, kValid1 | 0x80, 0, 0x050005 },
		{ control::kNega, kValid1, 0, 0x05000A },
		{ control::kAper, kValid1 | 0x400, 0, 0x090005 },
		{ control::kAper, kValid1, 0, 0x09000A },
		{ control::kNtsc, kValid1 | 0x800, 0, 0x0A0005 },
		{ control::kNtsc, kValid1, 0, 0x0A000A },
		{ control::kFreeze, 0, kValid2 | 0x4000, 0x12000A },
		{ control::kFreeze, 0, kValid2, 0x120005 },
		{ control::kRotate, 0, kValid2, 0x110008 },
		{ control::kRotate, 0, kValid2 | 0x1000, 0x11000A },
		{ control::kRotate, 0, kValid2 | 0x2000, 0x11000D },
		{ control::kRotate, 0, kValid2 | 0x3000, 0x110005 },
		{ control::kShift, 0, 0, 0x160005 },
		{ control::kDivide9, 0, 0, 0x150009 },
		{ control::kFree, 0, 0, 0x1F0005 },
		{ control::kCap, 0, 0, 0 },
	};
	for (const Case &c : cases)
		EXPECT_EQ(ClickCommand(c.id, c.word1, c.word2), c.expected)
		    << "id " << c.id << " words " << std::hex << c.word1 << " " << c.word2;
}

// The mode picks the upper part of the word and the key becomes its last digit: mode 8 with key 6
// gives 0x140006. Keys outside the mode's own range give 0, as key 5 does in mode 1, and so do
// mode 0 and mode 3, which is two mode bits at once.
TEST(PanelCommands, NumberKeysByMode)
{
	struct Case {
		uint8_t mode;
		int key;
		CommandWord expected;
	};
	const Case cases[] = {
		{ 1, 3, 0x180003 },  { 1, 4, 0x180004 }, { 1, 5, 0 },        { 2, 1, 0x170001 },
		{ 2, 6, 0 },         { 4, 8, 0x130008 }, { 8, 6, 0x140006 }, { 8, 1, 0x140001 },
		{ 16, 5, 0x150005 }, { 0, 1, 0 },        { 3, 1, 0 },        { 8, 9, 0 },
	};
	for (const Case &c : cases)
		EXPECT_EQ(NumberKeyCommand(c.mode, c.key), c.expected)
		    << "mode " << int(c.mode) << " key " << c.key;
}

namespace {

// Records the panel's controls as the status logic leaves them.
struct RecordedPanel : PanelControls {
	// Holds the last value given for each control. Reading with at() throws for a control that was
	// not touched, so such a check also demands that the logic has set it.
	std::map<int, bool> shown;
	std::map<int, bool> enabled;
	std::vector<bool> entries; // BeginKeyEntry calls, by noTimer
	// Counts calls of all three kinds, including those that repeat a value, so an unchanged count
	// means the panel was left alone.
	size_t calls = 0;
	void Show(int id, bool s) override
	{
		shown[id] = s;
		++calls;
	}
	void Enable(int id, bool e) override
	{
		enabled[id] = e;
		++calls;
	}
	void BeginKeyEntry(bool noTimer) override
	{
		entries.push_back(noTimer);
		++calls;
	}
};

} // namespace

TEST(StatusIndicators, InvalidWordsAndUpperHalfChangesChangeNothing)
{
	StatusIndicators indicators;
	RecordedPanel panel;
	PanelFlags flags;
	// Raises the lamp bit 0x04 and the freeze bit 0x4000, so that a wrongly accepted word with a
	// zero lower half would switch an indicator and raise the call count.
	indicators.Update(kValid1 | 0x04, kValid2 | 0x4000, panel, flags);
	ASSERT_TRUE(panel.shown.at(control::kLampBlack));
	ASSERT_TRUE(panel.shown.at(control::kFreezeBlack));
	const size_t after = panel.calls;

	// The third pair has other top bytes but the same lower halves, 0004 and 4000, as the words
	// already handled; the comparison with the previous words looks at the lower half only.
	const StatusWord words[][2] = {
		{ 0, 0 },                                   // nothing valid
		{ 0x61000000 | 0x00, 0x62000000 },          // bit 23 clear
		{ 0x7F800004, 0x6F804000 },                 // only the upper halves change
		{ kValid1 | 0x04, kValid2 | 0x4000 },       // the same again
		{ 0x00800000 | 0x0000, 0x00800000 | 0x000 } // echo missing
	};
	for (const auto &w : words)
		indicators.Update(w[0], w[1], panel, flags);
	EXPECT_EQ(panel.calls, after);
	EXPECT_TRUE(panel.shown.at(control::kLampBlack));
}

TEST(StatusIndicators, MemoryFeatureLockKeepsMemoryAndRotationDisabled)
{
	const int locked[] = { control::kFree,    control::kImageSave, control::kRecall,
		               control::kDivide2, control::kShift,     control::kDivide9,
		               control::kRotate };
	// Whatever the camera says: plain, divided, recalled, altered and back.
	const StatusWord seconds[] = { kValid2,          kValid2 | 0x400,  kValid2 | 0x8000,
		                       kValid2 | 0x4000, kValid2 | 0x1000, kValid2 };
	// One object takes all 18 updates, since the logic acts on changes against the previous words
	// and the lock must hold through each transition.
	StatusIndicators indicators;
	RecordedPanel panel;
	PanelFlags flags;
	flags.memoryFeatureLock = true;
	// Bit 0x40 is raised and dropped again, so changes of the first word are also handled while
	// the lock is on.
	for (StatusWord w1 : { kValid1, kValid1 | 0x40, kValid1 }) {
		for (StatusWord w2 : seconds)
			indicators.Update(w1, w2, panel, flags);
	}
	for (int id : locked) {
		const auto it = panel.enabled.find(id);
		// A control that was not touched passes too; it fails only if the last Enable call for it
		// said true.
		EXPECT_TRUE(it == panel.enabled.end() || !it->second)
		    << "control " << id << " enabled";
	}
	// The presets work.
	EXPECT_TRUE(panel.enabled.at(control::kPresetExecute));
	EXPECT_TRUE(panel.enabled.at(control::kPresetSave));
}

TEST(StatusIndicators, RecallSelectionOpensTheKeysInRecallModeWithoutTimer)
{
	StatusIndicators indicators;
	RecordedPanel panel;
	PanelFlags flags;
	// Bit 0x800 of the second word is the recall selection.
	indicators.Update(kValid1, kValid2 | 0x800, panel, flags);
	// The same mode value that makes NumberKeyCommand build the 0x14 words.
	EXPECT_EQ(flags.keypadMode, 8);
	// Stops the test here on a wrong count, because the next line indexes the vector.
	ASSERT_EQ(panel.entries.size(), 1u);
	EXPECT_TRUE(panel.entries[0]);
	for (int id : { control::kTele, control::kAutoFocus, control::kPresetExecute,
	                control::kNega, control::kLampOn, control::kFreeze })
		EXPECT_FALSE(panel.enabled.at(id)) << id;
	EXPECT_TRUE(flags.cameraViewAltered);
}

TEST(StatusIndicators, RotationShowsItsMessageAndDisablesSaveAndFrequency)
{
	struct Case {
		StatusWord rotation;
		int message;
	};
	const Case cases[] = { { 0x1000, control::kMessageRotation90 },
		               { 0x2000, control::kMessageRotation180 },
		               { 0x3000, control::kMessageRotation270 } };
	for (const Case &c : cases) {
		// New objects for each rotation, so the words cached for the previous case cannot hide a
		// change.
		StatusIndicators indicators;
		RecordedPanel panel;
		PanelFlags flags;
		indicators.Update(kValid1, kValid2 | c.rotation, panel, flags);
		// Relies on the message ids being consecutive, 2114 to 2123: exactly one of the ten may be
		// shown.
		for (int id = control::kMessageRotation90; id <= control::kMessageDivided; ++id)
			EXPECT_EQ(panel.shown.at(id), id == c.message) << std::hex << c.rotation;
		EXPECT_FALSE(panel.enabled.at(control::kImageSave));
		EXPECT_FALSE(panel.enabled.at(control::kNtsc));
		// Back to none: the message goes and 'NTSC' comes back.
		indicators.Update(kValid1, kValid2, panel, flags);
		EXPECT_FALSE(panel.shown.at(c.message));
		EXPECT_TRUE(panel.enabled.at(control::kNtsc));
	}
}

TEST(StatusIndicators, IndicatorsFollowTheFirstWord)
{
	StatusIndicators indicators;
	RecordedPanel panel;
	PanelFlags flags;
	// The lower half becomes 0x444. The sense differs between indicators: a set lamp bit shows the
	// black lamp, whereas a set aperture bit shows the grey aperture and a clear one the black.
	indicators.Update(kValid1 | 0x04 | 0x40 | 0x400, kValid2, panel, flags);
	EXPECT_TRUE(panel.shown.at(control::kLampBlack));
	EXPECT_FALSE(panel.shown.at(control::kLampGrey));
	EXPECT_TRUE(panel.shown.at(control::kExternal));
	EXPECT_FALSE(panel.shown.at(control::kInternal));
	EXPECT_TRUE(panel.shown.at(control::kApertureGrey));
	EXPECT_FALSE(panel.enabled.at(control::kDivide9));
	indicators.Update(kValid1, kValid2, panel, flags);
	EXPECT_FALSE(panel.shown.at(control::kLampBlack));
	EXPECT_TRUE(panel.shown.at(control::kInternal));
	EXPECT_TRUE(panel.shown.at(control::kApertureBlack));
	EXPECT_TRUE(panel.enabled.at(control::kDivide9)); // not locked here
	// The same words again change nothing, until a run start resets the
	// caches: then they are handled again.
	indicators.Update(kValid1 | 0x04, kValid2 | 0x4000, panel, flags);
	// Taken after the words were handled once, so the count separates the ignored repeat from the
	// one after ResetCaches.
	const size_t before = panel.calls;
	indicators.Update(kValid1 | 0x04, kValid2 | 0x4000, panel, flags);
	EXPECT_EQ(panel.calls, before);
	indicators.ResetCaches();
	indicators.Update(kValid1 | 0x04, kValid2 | 0x4000, panel, flags);
	EXPECT_GT(panel.calls, before);
}
