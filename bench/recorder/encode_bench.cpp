// Encoding throughput of the media kit at 512 x 384 for each compression, side
// by side with the ffmpeg program encoding the same raw frames with the same
// encoder and settings, and the file size a minute against the recorder's
// estimate. A measured run: recorder_encode_bench [frames] [frame rate].
#include "recorder/media_kit/avi_writer.h"
#include "recorder/media_kit/media_kit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace media_kit;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each compression is encoded this many times by both encoders, and only the fastest run of each
// side reaches the table.
constexpr int kRounds = 3;
// 589,824 bytes a frame, with no padding between rows. The raw file is written in units of this
// size, and the 512x384 spelled out in the ffmpeg command has to agree with it.
constexpr int kWidth = 512, kHeight = 384, kFrameBytes = kWidth * kHeight * 3;

// A document-like scene: paper with lines of "text", a colour chart, a hand
// moving across, and a little sensor noise, bottom-up as the engine hands it over.
std::vector<uint8_t> SceneFrame(int n, uint32_t &seed)
{
	std::vector<uint8_t> frame(kFrameBytes);
	for (int row = 0; row < kHeight; ++row) {
		int y = kHeight - 1 - row;
		for (int x = 0; x < kWidth; ++x) {
			int b = 225, g = 228, r = 232;
			bool textLine = y >= 40 && y < 300 && (y % 18) < 9 && x >= 30 && x < 330;
			if (textLine && ((x * 7 + y * 3) % 11) < 5)
				b = g = r = 40;
			if (x >= 360 && x < 480 && y >= 60 && y < 300) {
				// Three columns of 40 pixels by four rows of 60 give cells 0 to 11. At x = 400, y
				// = 120 the cell is 1 + 3 * 1 = 4, which gives b = 212, g = 132, r = 92.
				int cell = ((x - 360) / 40) + 3 * ((y - 60) / 60);
				b = (cell * 53) % 256;
				g = (cell * 97) % 256;
				r = (cell * 151) % 256;
			}
			// The hand's left edge starts at -80, moves 3 pixels a frame and wraps after 200
			// frames, entering and leaving through the picture's sides.
			int hx = (n * 3) % 600 - 80;
			if (x >= hx && x < hx + 90 && y >= 250 && y < 384) {
				b = 120;
				g = 150;
				r = 200;
			}
			// The generator advances once a pixel and the caller keeps seed between frames, so the
			// noise changes from frame to frame but is the same in every program run. The top byte
			// is reduced to -3..3 and shared by the three channels.
			seed = seed * 1664525u + 1013904223u;
			int noise = int((seed >> 24) % 7) - 3;
			uint8_t *p = &frame[size_t(row * kWidth + x) * 3];
			// Without the clamp, noise of -3 on the chart's black cell would wrap to 253.
			p[0] = uint8_t(std::clamp(b + noise, 0, 255));
			p[1] = uint8_t(std::clamp(g + noise, 0, 255));
			p[2] = uint8_t(std::clamp(r + noise, 0, 255));
		}
	}
	return frame;
}

struct KitResult {
	double seconds = 0;
	uintmax_t bytes = 0;
	int64_t frames = 0;
};

// Feeds ready-made frames through a source object into a convert object that writes the file. A
// failed start or delivery ends the whole program, so a returned result covers all frames handed
// in.
KitResult EncodeWithKit(const std::vector<std::vector<uint8_t>> &frames, const fs::path &file,
                        std::u16string_view compressor, int frameRate)
{
	std::shared_ptr<ConvertObject> convert;
	std::shared_ptr<SampleSource> source;
	std::shared_ptr<MediaType> type;
	CreateConvertObject(&convert);
	CreateSampleSource(&source);
	CreateMediaType(&type);
	type->SetType(kMediaTypeVideo);
	type->SetSubtype(kMediaSubtypeRgb24);
	type->SetFormatType(kFormatVideoInfo);
	// An empty name selects no compressor at all; the uncompressed row relies on this.
	if (!compressor.empty()) {
		std::shared_ptr<CompressorList> list;
		int32_t index = -1;
		convert->GetVideoCompressorList(&list);
		list->Find(compressor, &index);
		list->SetSelection(index);
	}
	// Frame length in units of 100 ns: 500,000 at 20 frames a second. The division truncates for
	// rates such as 7.
	const int64_t t = 10'000'000 / frameRate;
	// 4,718,592 is the bits in one frame (512 * 384 * 24), so the first argument is the raw bit
	// rate.
	VideoInfo info = MakeVideoInfo(uint32_t(frameRate) * 4'718'592u, t, kWidth, kHeight);
	type->SetFormatData(88, ByteArray { info.data(), 88 });
	type->SetFixedSizeSamples(kKitTrue);
	type->SetSampleSize(kFrameBytes);
	source->SetMediaType(type);
	convert->SetSourceObject(source);
	std::string path = file.string();
	convert->SetTargetFile(std::u16string(path.begin(), path.end()));

	Initialise();
	// The clock starts once the objects are set up, so the setup above is not timed.
	Clock::time_point begin = Clock::now();
	if (Failed(convert->StartConversion())) {
		std::fprintf(stderr, "start failed\n");
		std::exit(1);
	}
	int64_t n = 0;
	for (const auto &frame : frames) {
		std::shared_ptr<Sample> sample;
		Status s = source->GetSample(2000, &sample);
		// Each frame starts where the last one stopped: frame 3 at 20 frames a second runs from
		// 1,500,000 to 2,000,000.
		int64_t start = n * t, stop = start + t;
		// The 64-bit times go in as high and low halves. At 20 frames a second the high half
		// becomes nonzero from frame 8,590 on.
		sample->SetTime(int32_t(start >> 32), int32_t(start), int32_t(stop >> 32),
		                int32_t(stop));
		sample->SetMediaTime(0, int32_t(n), 0, int32_t(n + 1));
		sample->SetSyncPoint(kKitTrue);
		sample->SetData(kFrameBytes, ByteArray { frame.data(), uint32_t(frame.size()) });
		if (Failed(s) || Failed(source->DeliverSample(2000, sample))) {
			std::fprintf(stderr, "delivery failed\n");
			std::exit(1);
		}
		++n;
	}
	// Ending the stream and stopping stay inside the timed stretch, and the file size is read only
	// afterwards.
	source->DeliverEndOfStream(2000);
	convert->StopConversion();
	KitResult result;
	result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
	result.bytes = fs::file_size(file);
	result.frames = convert->framesWritten();
	return result;
}

// The same frames through the ffmpeg program with the kit's settings.
double EncodeWithFfmpeg(const fs::path &raw, const fs::path &file, Codec codec, int frameRate)
{
	std::string command =
	    "ffmpeg -nostdin -y -v fatal -f rawvideo -pix_fmt bgr24 -s 512x384 -r " +
	    std::to_string(frameRate) + " -i '" + raw.string() + "' ";
	// The frames are already bottom-up, so they are copied as they are and only flagged as
	// flipped. The compressed case has to turn them over with vflip first.
	if (codec == Codec::Uncompressed) {
		command += "-c:v rawvideo -pix_fmt bgr24 -flipped_raw_rgb 1 ";
	} else {
		const EncoderSettings &s = SettingsOf(codec);
		command += "-vf vflip -sws_flags bilinear -pix_fmt yuv420p -c:v " +
		           std::string(s.encoder) + " -vtag " + s.tag + " -b:v " +
		           std::to_string(s.bitRate) + " -g " + std::to_string(GopSize(frameRate)) +
		           " -bf 0 -threads 1 ";
		// A zero maxRate means no rate cap, and the buffer size is then left out with it.
		if (s.maxRate)
			command += "-maxrate " + std::to_string(s.maxRate) + " -bufsize " +
			           std::to_string(s.bufferSize) + " ";
	}
	command += "-flush_packets 1 -f avi '" + file.string() + "'";
	Clock::time_point begin = Clock::now();
	// The measured time includes starting the shell and ffmpeg, which weighs more on short runs.
	int status = std::system(command.c_str());
	double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
	if (status != 0) {
		std::fprintf(stderr, "ffmpeg failed: %s\n", command.c_str());
		return -1;
	}
	return seconds;
}

} // namespace

int main(int argc, char **argv)
{
	const int frameCount = argc > 1 ? std::atoi(argv[1]) : 1200;
	const int frameRate = argc > 2 ? std::atoi(argv[2]) : 20;
	if (frameCount <= 0 || frameRate < 5 || frameRate > 20) {
		std::fprintf(stderr, "usage: %s [frames] [frame rate 5..20]\n", argv[0]);
		return 2;
	}
	std::string base = (fs::temp_directory_path() / "encode-bench-XXXXXX").string();
	if (!mkdtemp(base.data()))
		return 1;
	fs::path dir = base;

	// All frames stay in memory, about 708 MB for the default 1200, so that the kit's time
	// includes neither drawing nor reading them.
	std::vector<std::vector<uint8_t>> frames;
	uint32_t seed = 12345;
	{
		// The stream's own scope closes and flushes the file before ffmpeg opens it.
		std::ofstream raw(dir / "frames.bgr", std::ios::binary);
		for (int i = 0; i < frameCount; ++i) {
			frames.push_back(SceneFrame(i, seed));
			raw.write(reinterpret_cast<const char *>(frames.back().data()),
			          kFrameBytes);
		}
	}
	// Reads the raw file once so that ffmpeg finds it in the page cache.
	EncodeWithFfmpeg(dir / "frames.bgr", dir / "warm.avi", Codec::Uncompressed, frameRate);

	struct Row {
		const char *label;
		std::u16string_view compressor;
		Codec codec;
		// For 20 frames a second. Uncompressed video then takes 576 KB * 1200 = 691,200 KB a
		// minute; at lower rates its size/est falls in proportion.
		double estimateKBPerMinute;
	} rows[] = {
		{ "uncompressed", u"", Codec::Uncompressed, 690'000 },
		{ "MPEG-4 high (xvid)", kCompressorXvid, Codec::Xvid, 5'100 },
		{ "MPEG-4 low (div3)", kCompressorDiv3, Codec::Div3, 1'700 },
	};
	const double minutes = double(frameCount) / frameRate / 60.0;
	std::printf("%d frames of 512 x 384 at %d frames a second (%.2f minutes of video)\n",
	            frameCount, frameRate, minutes);
	std::printf("%-20s %10s %10s %7s %9s %12s %12s %9s\n", "compression", "kit fps",
	            "ffmpeg fps", "ratio", "x 20 fps", "KB / minute", "estimate KB", "size/est");
	for (const Row &row : rows) {
		// Alternating runs, the best of each, so that a busy machine
		// weighs on both sides alike.
		KitResult kit;
		double ffmpegSeconds = 0;
		for (int round = 0; round < kRounds; ++round) {
			KitResult k =
			    EncodeWithKit(frames, dir / "kit.avi", row.compressor, frameRate);
			// The whole result is replaced, so size and frame count belong to the run whose time
			// is shown.
			if (round == 0 || k.seconds < kit.seconds)
				kit = k;
			double f = EncodeWithFfmpeg(dir / "frames.bgr", dir / "ffmpeg.avi",
			                            row.codec, frameRate);
			if (round == 0 || (f > 0 && f < ffmpegSeconds))
				ffmpegSeconds = f;
		}
		double kitFps = double(kit.frames) / kit.seconds;
		// Without a usable ffmpeg time the speed and the ratio print as 0.
		double ffmpegFps = ffmpegSeconds > 0 ? frameCount / ffmpegSeconds : 0;
		double kbPerMinute = double(kit.bytes) / 1024.0 / minutes;
		std::printf("%-20s %10.1f %10.1f %7.2f %9.1f %12.0f %12.0f %9.3f\n", row.label,
		            kitFps, ffmpegFps, ffmpegFps > 0 ? kitFps / ffmpegFps : 0,
		            kitFps / 20.0, kbPerMinute, row.estimateKBPerMinute,
		            kbPerMinute / row.estimateKBPerMinute);
		if (kit.frames != frameCount)
			std::printf("  frames written %ld of %d\n", long(kit.frames), frameCount);
	}
	std::error_code ec;
	// The error_code form keeps a failed cleanup from throwing after the results are out.
	fs::remove_all(dir, ec);
	return 0;
}
