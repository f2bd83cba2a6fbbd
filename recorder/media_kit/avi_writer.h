// The kit's FFmpeg side: one AVI file with one video stream, written packet
// by packet so that a killed process still leaves a readable file.
#pragma once

#include "recorder/media_kit/media_kit.h"

#include <cstdint>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace media_kit {

// How the frames are written: unchanged (24-bit DIB rows) or through one
// of the two MPEG-4 encoders.
enum class Codec { Uncompressed, Xvid, Div3 };

struct WriterSettings {
	int width = 0;
	int height = 0;
	int stride = 0;    // bytes a DIB row, rows bottom-up
	int frameRate = 0; // whole frames a second; the stream's time base is 1 / frameRate
	Codec codec = Codec::Uncompressed;
};

// Encoder settings of the compressed forms, also used by the benchmark to
// run the ffmpeg program with the very same ones.
struct EncoderSettings {
	const char *encoder; // FFmpeg encoder name
	const char *tag;     // four-character code written into the file
	int64_t bitRate;     // bits a second
	int64_t maxRate;     // rate control cap (0: none)
	int bufferSize;      // rate control buffer in bits (0: none)
};
const EncoderSettings &SettingsOf(Codec codec);
// Key frame distance for a frame rate: one key frame a second.
int GopSize(int frameRate);

// Maps an FFmpeg error code onto the kit's statuses (otherwise: the status
// to give for codes without a closer one).
Status StatusFromAvError(int error, Status otherwise);

// Opens path for writing (creating or emptying the file) into *io: the
// muxer's I/O over a file that keeps the room for the AVI index reserved
// ahead of the data (see AviWriter). kPathNotFound, kAccessDenied as the
// system reports.
Status OpenTarget(const std::string &path, AVIOContext **io);
// Flushes and closes a target opened by OpenTarget (null is fine); returns
// the first failure. Releases what is still reserved beyond the data.
Status CloseTarget(AVIOContext **io);

// One file. Not thread-safe: the convert object's thread alone uses it
// after Open.
//
// A full disk loses nothing written: before each packet the room for it and
// for the index of every frame so far is reserved on the disk (fallocate,
// keeping the file's size, or a free-space check where the file system
// cannot reserve) and within the process's file-size limit. When that room
// is not there the packet is not written and kDiskFull is returned; Close
// then writes the index into the reserved room, so the file is complete
// with every frame before it. A write that fails all the same leaves its
// partial frame: Close cuts the file back to the last complete frame (no
// index then, which readers rebuild).
class AviWriter {
public:
	AviWriter() = default;
	~AviWriter(); // closes without the index when Close was not called
	AviWriter(const AviWriter &) = delete;
	AviWriter &operator=(const AviWriter &) = delete;

	// Takes io (also on failure), opens the encoder and writes the header.
	Status Open(AVIOContext *io, const WriterSettings &settings);
	// Writes one bottom-up frame of stride x height bytes at frame number
	// pts; returns the number of packets written through *packets.
	Status WriteFrame(const uint8_t *dib, int64_t pts, int *packets);
	// Drains the encoder at the end of the samples.
	Status Flush(int *packets);
	// Writes the index and closes the file; the first failure is returned.
	Status Close();

private:
	Status Drain(int *packets);
	// Reserves room for a packet of bytes and the index after it.
	Status Reserve(int64_t bytes);
	// Writes one packet (after its reserve); counts the frame complete.
	Status Write(AVPacket *packet);

	WriterSettings settings_;
	AVFormatContext *format_ = nullptr;
	AVStream *stream_ = nullptr;
	AVCodecContext *encoder_ = nullptr;
	AVFrame *frame_ = nullptr;
	AVPacket *packet_ = nullptr;
	SwsContext *scaler_ = nullptr;
	bool headerWritten_ = false;
	bool flushed_ = false;
	int64_t packetsWritten_ = 0;
};

} // namespace media_kit
