// Writes the AVI file through libavformat, compressing through libavcodec.
#include "recorder/media_kit/avi_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace media_kit {

namespace {

// The rates land a minute of video close to the recorder's size estimate
// (5,100 KB a minute is 696 kbit/s, 1,700 KB is 232 kbit/s): the target sits
// a little below, because one-pass rate control overshoots on busy scenes,
// and the cap with its two-second buffer holds the rest.
constexpr EncoderSettings kXvid { "mpeg4", "XVID", 650'000, 696'000, 1'392'000 };
constexpr EncoderSettings kDiv3 { "msmpeg4", "DIV3", 205'000, 232'000, 464'000 };
constexpr EncoderSettings kNone { "", "", 0, 0, 0 };

uint32_t Tag(const char *code)
{
	return MKTAG(code[0], code[1], code[2], code[3]);
}

} // namespace

const EncoderSettings &SettingsOf(Codec codec)
{
	switch (codec) {
	case Codec::Xvid:
		return kXvid;
	case Codec::Div3:
		return kDiv3;
	case Codec::Uncompressed:
		break;
	}
	return kNone;
}

int GopSize(int frameRate)
{
	return frameRate > 0 ? frameRate : 1;
}

Status StatusFromAvError(int error, Status otherwise)
{
	if (error == AVERROR(EFBIG) || error == AVERROR(ENOSPC) || error == AVERROR(EDQUOT))
		return kDiskFull;
	if (error == AVERROR(ENOENT) || error == AVERROR(ENOTDIR))
		return kPathNotFound;
	if (error == AVERROR(EACCES) || error == AVERROR(EPERM) || error == AVERROR(EROFS) ||
	    error == AVERROR(EISDIR))
		return kAccessDenied;
	if (error == AVERROR(ENOMEM))
		return kOutOfMemory;
	if (error == AVERROR(EIO))
		return kWriteFault;
	return otherwise;
}

namespace {

// The file behind the muxer's I/O. Writes go where the muxer's position is;
// the blocks up to reservedEnd are allocated, whether or not the file
// reaches that far yet.
struct TargetFile {
	int fd = -1;
	int64_t position = 0;    // of the next write
	int64_t size = 0;        // bytes in the file
	int64_t reservedEnd = 0; // allocated up to here (beyond size: kept size)
	int64_t completeEnd = 0; // the file up to here holds whole frames
	bool canReserve = true;  // false once the file system refused fallocate
	bool writeFailed = false;
};

// The muxer's I/O buffer; flushed after every packet.
constexpr int kIoBufferBytes = 64 * 1024;
// Reserved ahead in steps of this much (or of what one packet needs, when
// the step no longer fits), so a frame costs one reservation at most.
constexpr int64_t kReserveStep = 4 << 20;
// The index: 16 bytes a frame (idx1; the OpenDML ix chunks take 8), plus
// the list and chunk headers of the trailer and of each further RIFF.
constexpr int64_t kIndexBytesPerFrame = 16;
constexpr int64_t kIndexBytesFixed = 8192;

int WriteToFile(void *opaque, uint8_t *data, int length)
{
	auto &file = *static_cast<TargetFile *>(opaque);
	int done = 0;
	while (done < length) {
		const ssize_t n = ::pwrite(file.fd, data + done, size_t(length - done),
		                           off_t(file.position + done));
		if (n < 0) {
			if (errno == EINTR)
				continue;
			file.writeFailed = true;
			return AVERROR(errno);
		}
		if (n == 0) {
			file.writeFailed = true;
			return AVERROR(ENOSPC);
		}
		done += int(n);
	}
	file.position += done;
	file.size = std::max(file.size, file.position);
	return done;
}

int64_t SeekInFile(void *opaque, int64_t offset, int whence)
{
	auto &file = *static_cast<TargetFile *>(opaque);
	switch (whence & ~AVSEEK_FORCE) {
	case AVSEEK_SIZE:
		return file.size;
	case SEEK_SET:
		break;
	case SEEK_CUR:
		offset += file.position;
		break;
	case SEEK_END:
		offset += file.size;
		break;
	default:
		return AVERROR(EINVAL);
	}
	if (offset < 0)
		return AVERROR(EINVAL);
	file.position = offset;
	return offset;
}

TargetFile *FileOf(AVIOContext *io)
{
	return io ? static_cast<TargetFile *>(io->opaque) : nullptr;
}

// Makes sure the file may grow to end: the process's file-size limit, then
// the disk's blocks (reserved, or at least free where they cannot be).
Status ReserveUpTo(TargetFile &file, int64_t end)
{
	rlimit limit {};
	if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
	    uint64_t(end) > uint64_t(limit.rlim_cur))
		return kDiskFull;
	if (end <= file.reservedEnd)
		return kOk;
	if (file.canReserve) {
		for (int64_t want : { std::max(end, file.reservedEnd + kReserveStep), end }) {
			if (::fallocate(file.fd, FALLOC_FL_KEEP_SIZE, off_t(file.reservedEnd),
			                off_t(want - file.reservedEnd)) == 0) {
				file.reservedEnd = want;
				return kOk;
			}
			if (errno != ENOSPC && errno != EFBIG && errno != EDQUOT)
				break;
		}
		if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)
			return kDiskFull;
		// This file system cannot reserve (FAT through FUSE, say): fall
		// back on the free space it reports.
		file.canReserve = false;
	}
	struct statvfs info {};
	if (::fstatvfs(file.fd, &info) != 0)
		return kOk; // nothing known; the writes will tell
	const uint64_t blockBytes = info.f_frsize ? info.f_frsize : info.f_bsize;
	const uint64_t available = uint64_t(info.f_bavail) * blockBytes;
	// Blocks: what the file has already allocated counts as taken.
	struct stat status {};
	const int64_t allocated =
	    ::fstat(file.fd, &status) == 0 ? int64_t(status.st_blocks) * 512 : 0;
	const int64_t needed = end - std::max(allocated, file.size);
	return needed <= 0 || uint64_t(needed) + blockBytes <= available ? kOk : kDiskFull;
}

} // namespace

Status OpenTarget(const std::string &path, AVIOContext **io)
{
	*io = nullptr;
	const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	if (fd < 0)
		return StatusFromAvError(AVERROR(errno), kAccessDenied);
	auto *file = new (std::nothrow) TargetFile;
	auto *buffer = static_cast<uint8_t *>(av_malloc(kIoBufferBytes));
	AVIOContext *context = file && buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, file,
	                                                           nullptr, WriteToFile, SeekInFile)
	                                      : nullptr;
	if (!context) {
		av_free(buffer);
		delete file;
		::close(fd);
		return kOutOfMemory;
	}
	file->fd = fd;
	*io = context;
	return kOk;
}

Status CloseTarget(AVIOContext **io)
{
	if (!io || !*io)
		return kOk;
	AVIOContext *context = *io;
	*io = nullptr;
	TargetFile *file = FileOf(context);
	avio_flush(context);
	Status status = context->error < 0 ? StatusFromAvError(context->error, kWriteFault) : kOk;
	av_freep(&context->buffer);
	avio_context_free(&context);

	// A file whose last write failed ends at its last complete frame; what
	// is reserved beyond the data goes back to the disk (a truncation to
	// the file's own size does that). Only a failed cut is a failure: some
	// file systems (FAT through FUSE) refuse every truncation.
	if (file->writeFailed && file->completeEnd > 0 && file->completeEnd < file->size) {
		file->size = file->completeEnd;
		if (::ftruncate(file->fd, off_t(file->size)) != 0 && !Failed(status))
			status = kWriteFault;
	} else if (file->reservedEnd > file->size) {
		[[maybe_unused]] int released = ::ftruncate(file->fd, off_t(file->size));
	}
	if (::close(file->fd) != 0 && !Failed(status))
		status = kWriteFault;
	delete file;
	return status;
}

AviWriter::~AviWriter()
{
	if (format_) {
		CloseTarget(&format_->pb);
		avformat_free_context(format_);
	}
	sws_freeContext(scaler_);
	av_packet_free(&packet_);
	av_frame_free(&frame_);
	avcodec_free_context(&encoder_);
}

Status AviWriter::Open(AVIOContext *io, const WriterSettings &settings)
{
	settings_ = settings;
	const AVRational timeBase { 1, settings.frameRate };

	if (avformat_alloc_output_context2(&format_, nullptr, "avi", nullptr) < 0 || !format_) {
		CloseTarget(&io);
		return kFail;
	}
	format_->pb = io;
	// Every packet goes to the file at once, so a killed process leaves
	// each frame written so far readable.
	format_->flush_packets = 1;

	stream_ = avformat_new_stream(format_, nullptr);
	packet_ = av_packet_alloc();
	if (!stream_ || !packet_)
		return kOutOfMemory;
	stream_->time_base = timeBase;
	stream_->avg_frame_rate = { settings.frameRate, 1 };
	stream_->r_frame_rate = stream_->avg_frame_rate;

	if (settings.codec == Codec::Uncompressed) {
		AVCodecParameters *par = stream_->codecpar;
		par->codec_type = AVMEDIA_TYPE_VIDEO;
		par->codec_id = AV_CODEC_ID_RAWVIDEO;
		par->codec_tag = 0;
		par->format = AV_PIX_FMT_BGR24;
		par->width = settings.width;
		par->height = settings.height;
		par->bits_per_coded_sample = 24;
		par->bit_rate = int64_t(settings.stride) * settings.height * 8 * settings.frameRate;
	} else {
		const EncoderSettings &chosen = SettingsOf(settings.codec);
		const AVCodec *codec = avcodec_find_encoder_by_name(chosen.encoder);
		if (!codec)
			return kEncoderFailed;
		encoder_ = avcodec_alloc_context3(codec);
		frame_ = av_frame_alloc();
		if (!encoder_ || !frame_)
			return kOutOfMemory;
		encoder_->width = settings.width;
		encoder_->height = settings.height;
		encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
		encoder_->time_base = timeBase;
		encoder_->framerate = stream_->avg_frame_rate;
		encoder_->gop_size = GopSize(settings.frameRate);
		encoder_->max_b_frames = 0; // one packet per frame, in order
		encoder_->bit_rate = chosen.bitRate;
		encoder_->rc_max_rate = chosen.maxRate;
		encoder_->rc_buffer_size = chosen.bufferSize;
		encoder_->codec_tag = Tag(chosen.tag);
		encoder_->thread_count = 1;
		if (format_->oformat->flags & AVFMT_GLOBALHEADER)
			encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
		if (avcodec_open2(encoder_, codec, nullptr) < 0)
			return kEncoderFailed;
		if (avcodec_parameters_from_context(stream_->codecpar, encoder_) < 0)
			return kOutOfMemory;

		frame_->format = encoder_->pix_fmt;
		frame_->width = settings.width;
		frame_->height = settings.height;
		if (av_frame_get_buffer(frame_, 0) < 0)
			return kOutOfMemory;
		scaler_ = sws_getContext(settings.width, settings.height, AV_PIX_FMT_BGR24,
		                         settings.width, settings.height, AV_PIX_FMT_YUV420P,
		                         SWS_BILINEAR, nullptr, nullptr, nullptr);
		if (!scaler_)
			return kEncoderFailed;
	}

	// The header and the first index.
	if (Status room = Reserve(0); Failed(room))
		return room;
	AVDictionary *options = nullptr;
	// The frames are bottom-up DIB rows: a positive height in the header
	// makes players show them upright without turning the bytes.
	av_dict_set(&options, "flipped_raw_rgb", "1", 0);
	int error = avformat_write_header(format_, &options);
	av_dict_free(&options);
	if (error < 0)
		return StatusFromAvError(error, kWriteFault);
	headerWritten_ = true;
	avio_flush(format_->pb);
	if (format_->pb->error < 0)
		return StatusFromAvError(format_->pb->error, kWriteFault);
	FileOf(format_->pb)->completeEnd = avio_tell(format_->pb);
	return kOk;
}

Status AviWriter::Reserve(int64_t bytes)
{
	TargetFile *file = FileOf(format_->pb);
	// The chunk header and its pad byte, the index of every frame so far
	// and this one, and the trailer's own headers.
	const int64_t end = avio_tell(format_->pb) + bytes + 9 +
	                    kIndexBytesPerFrame * (packetsWritten_ + 1) + kIndexBytesFixed;
	return ReserveUpTo(*file, end);
}

Status AviWriter::Write(AVPacket *packet)
{
	if (Status room = Reserve(packet->size); Failed(room)) {
		av_packet_unref(packet);
		return room;
	}
	int error = av_write_frame(format_, packet);
	av_packet_unref(packet);
	if (error < 0)
		return StatusFromAvError(error, kWriteFault);
	if (format_->pb->error < 0)
		return StatusFromAvError(format_->pb->error, kWriteFault);
	// Packets are flushed one by one: the file now ends after this frame.
	FileOf(format_->pb)->completeEnd = avio_tell(format_->pb);
	++packetsWritten_;
	return kOk;
}

Status AviWriter::WriteFrame(const uint8_t *dib, int64_t pts, int *packets)
{
	*packets = 0;
	const int frameBytes = settings_.stride * settings_.height;
	if (!encoder_) {
		// The sample's bytes go out as they are; the buffer below only
		// lends them to the muxer for the length of this call.
		AVBufferRef *buffer = av_buffer_create(
		    const_cast<uint8_t *>(dib), frameBytes, [](void *, uint8_t *) {}, nullptr,
		    AV_BUFFER_FLAG_READONLY);
		if (!buffer)
			return kOutOfMemory;
		packet_->buf = buffer;
		packet_->data = buffer->data;
		packet_->size = frameBytes;
		packet_->pts = packet_->dts =
		    av_rescale_q(pts, AVRational { 1, settings_.frameRate }, stream_->time_base);
		packet_->duration = 1;
		packet_->flags = AV_PKT_FLAG_KEY;
		packet_->stream_index = stream_->index;
		if (Status written = Write(packet_); Failed(written))
			return written;
		*packets = 1;
		return kOk;
	}

	if (av_frame_make_writable(frame_) < 0)
		return kOutOfMemory;
	// Bottom-up rows: start at the last row and walk backwards.
	const uint8_t *source[1] = { dib + ptrdiff_t(settings_.stride) * (settings_.height - 1) };
	const int sourceStride[1] = { -settings_.stride };
	sws_scale(scaler_, source, sourceStride, 0, settings_.height, frame_->data,
	          frame_->linesize);
	frame_->pts = pts;
	if (avcodec_send_frame(encoder_, frame_) < 0)
		return kEncoderFailed;
	return Drain(packets);
}

Status AviWriter::Drain(int *packets)
{
	for (;;) {
		int error = avcodec_receive_packet(encoder_, packet_);
		if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
			return kOk;
		if (error < 0)
			return kEncoderFailed;
		av_packet_rescale_ts(packet_, encoder_->time_base, stream_->time_base);
		packet_->stream_index = stream_->index;
		if (Status written = Write(packet_); Failed(written))
			return written;
		++*packets;
	}
}

Status AviWriter::Flush(int *packets)
{
	*packets = 0;
	if (!encoder_ || flushed_)
		return kOk;
	flushed_ = true;
	if (avcodec_send_frame(encoder_, nullptr) < 0)
		return kEncoderFailed;
	return Drain(packets);
}

Status AviWriter::Close()
{
	if (!format_)
		return kOk;
	Status status = kOk;
	// A failed write leaves a partial frame the index would name: the file
	// is cut back to its last complete frame instead (CloseTarget).
	const TargetFile *file = FileOf(format_->pb);
	if (headerWritten_ && !file->writeFailed) {
		int error = av_write_trailer(format_);
		if (error < 0)
			status = StatusFromAvError(error, kWriteFault);
		else if (format_->pb->error < 0)
			status = StatusFromAvError(format_->pb->error, kWriteFault);
	} else if (headerWritten_) {
		status = kDiskFull;
	}
	Status closed = CloseTarget(&format_->pb);
	if (Failed(closed) && !Failed(status))
		status = closed;
	avformat_free_context(format_);
	format_ = nullptr;
	return status;
}

} // namespace media_kit
