// Writes the AVI file through libavformat, compressing through libavcodec.
#include "recorder/media_kit/avi_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cerrno>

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

Status OpenTarget(const std::string &path, AVIOContext **io)
{
	int error = avio_open(io, path.c_str(), AVIO_FLAG_WRITE);
	if (error < 0) {
		*io = nullptr;
		return StatusFromAvError(error, kAccessDenied);
	}
	return kOk;
}

AviWriter::~AviWriter()
{
	if (format_) {
		avio_closep(&format_->pb);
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
		avio_closep(&io);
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
		int error = av_write_frame(format_, packet_);
		av_packet_unref(packet_);
		if (error < 0)
			return StatusFromAvError(error, kWriteFault);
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
		error = av_write_frame(format_, packet_);
		av_packet_unref(packet_);
		if (error < 0)
			return StatusFromAvError(error, kWriteFault);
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
	if (headerWritten_) {
		int error = av_write_trailer(format_);
		if (error < 0)
			status = StatusFromAvError(error, kWriteFault);
		else if (format_->pb->error < 0)
			status = StatusFromAvError(format_->pb->error, kWriteFault);
	}
	int error = avio_closep(&format_->pb);
	if (error < 0 && !Failed(status))
		status = StatusFromAvError(error, kWriteFault);
	avformat_free_context(format_);
	format_ = nullptr;
	return status;
}

} // namespace media_kit
