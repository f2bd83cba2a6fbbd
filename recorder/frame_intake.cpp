// Frame intake: one bulk read at a time into the stream's CameraFrame, handed to
// one consumer by events; and the preview consumer that draws each frame.
#include "recorder/frame_intake.h"

#include "devlink/command_set.h"
#include "devlink/device_link.h"
#include "platform/canvas.h"
#include "platform/message.h"
#include "platform/thread.h"
#include "viewer/pipeline/conversions.h"

#include <QImage>
#include <QPainter>

#include <cstring>
#include <new>

namespace recorder {

namespace {

void RequestClose(const RecorderWindow &window)
{
	if (window.requestClose)
		window.requestClose();
}

QWidget *Owner(const std::shared_ptr<RecorderWindow> &window)
{
	return window ? window->messageOwner : nullptr;
}

// Runs a consumer under the stream's thread bookkeeping.
void StartConsumer(ConsumerFunction consumer, ConsumerContext context)
{
	std::shared_ptr<StreamState> stream = context.stream;
	stream->ThreadStarted();
	platform::StartDetachedThread(
		platform::ThreadPriority::Highest,
		[consumer = std::move(consumer), context = std::move(context)] {
			consumer(context);
			context.stream->ThreadEnded();
		},
		"RecConsumer");
}

} // namespace

void FrameIntake(const IntakeContext &context)
{
	StreamState &stream = *context.stream;

	if (context.screenSaverOff)
		context.screenSaverOff();

	// The 512 x 384 mode; the reply is not used. A failure is reported by
	// Request itself, which also posts the close request.
	context.link->Request(devlink::cmd::kResolution512);

	devlink::DeviceHandle device = context.link->OpenDevice();
	if (!device) {
		platform::ShowMessage(Owner(context.window), devlink::kTextUsbProblem, kCaptionOpenFailed,
				      platform::MessageIcon::Warning);
		if (stream.shuttingDown)
			stream.intakeEnded.Set();
		return;
	}

	std::shared_ptr<CameraFrame> frame(new (std::nothrow) CameraFrame());
	if (!frame) {
		// Treated like a device that will not stream: reported, program stays.
		platform::ShowMessage(Owner(context.window), devlink::kTextUsbProblem, kCaptionOpenFailed,
				      platform::MessageIcon::Warning);
		if (stream.shuttingDown)
			stream.intakeEnded.Set();
		return;
	}
	stream.intakeActive = 1;

	ConsumerFunction consumer = PreviewConsumer;
	if (stream.recordingMode && context.recordingConsumer)
		consumer = context.recordingConsumer;
	StartConsumer(consumer, ConsumerContext{ context.stream, frame, context.settings, context.window });

	std::shared_ptr<platform::AutoResetEvent> readDone = stream.readDone;
	stream.bufferFree.Set();

	while (stream.running) {
		// The consumer's bufferFree lends the frame back; Stop() also sets it,
		// so a stream whose consumer has gone still ends here.
		stream.bufferFree.Wait();
		if (!stream.running)
			break;

		auto job = std::make_shared<devlink::IoctlJob>();
		job->device = device;
		job->controlCode = devlink::driver::kBulkRead;
		job->input = devlink::driver::kFramePipe;
		job->output = frame->bytes;
		job->outputLength = static_cast<uint32_t>(kCameraFrameBytes);
		job->outputOwner = frame;
		job->completion = readDone;
		devlink::DeviceLink::StartIoctlJob(job);

		readDone->Wait(context.readTimeoutMs);
		if (!stream.running)
			break;

		if (job->result.load() == 0) {
			stream.running = 0;
			stream.shuttingDown = 1;
			// Makes the pending read return; the job keeps the frame alive
			// until then.
			context.link->AbortPipe();
			platform::ShowMessage(Owner(context.window), devlink::kTextUsbProblem,
					      kCaptionReadFailed, platform::MessageIcon::Warning);
			if (context.window)
				RequestClose(*context.window);
			break;
		}
		// Between here and the consumer's bufferFree the frame is the
		// consumer's; the intake starts no read meanwhile.
		stream.frameReady.Set();
	}

	stream.intakeActive = 0;
	stream.frameReady.Set();
	stream.consumerEnded.Wait(kConsumerEndWaitMs);
	frame.reset();
	device.reset();
	if (stream.shuttingDown)
		stream.intakeEnded.Set();
}

void StartFrameIntake(IntakeContext context)
{
	std::shared_ptr<StreamState> stream = context.stream;
	stream->ThreadStarted();
	platform::StartDetachedThread(
		platform::ThreadPriority::Highest,
		[context = std::move(context)] {
			FrameIntake(context);
			context.stream->ThreadEnded();
		},
		"FrameIntake");
}

void TurnUpsideDown(uint8_t *picture, uint8_t *temporary)
{
	for (int r = 0; r < kFrameHeight; ++r) {
		const uint8_t *from = picture + r * kPictureRowBytes;
		uint8_t *to = temporary + r * kPictureRowBytes;
		for (int p = 0; p < kFrameWidth; ++p)
			std::memcpy(to + p * 3, from + (kFrameWidth - 1 - p) * 3, 3);
	}
	for (int r = 0; r < kFrameHeight; ++r)
		std::memcpy(picture + r * kPictureRowBytes,
			    temporary + (kFrameHeight - 1 - r) * kPictureRowBytes, kPictureRowBytes);
}

void DrawPicture(platform::Canvas &canvas, const uint8_t *picture)
{
	platform::CanvasPainter painter(canvas);
	QImage &surface = painter.image();
	if (surface.width() < kFrameWidth || surface.height() < kFrameHeight)
		return;
	// A plain copy, row by row, bottom row first: QPainter's transformed
	// drawing would hand the work to Qt's own thread pool.
	painter->end();
	const bool rgb32 = surface.format() == QImage::Format_RGB32 || surface.format() == QImage::Format_ARGB32;
	if (!rgb32) {
		const QImage image(picture, kFrameWidth, kFrameHeight, static_cast<qsizetype>(kPictureRowBytes),
				   QImage::Format_BGR888);
		QPainter p(&surface);
		p.drawImage(0, 0, image.mirrored(false, true));
	} else {
		for (int r = 0; r < kFrameHeight; ++r) {
			const uint8_t *from = picture + r * kPictureRowBytes;
			auto *to = reinterpret_cast<QRgb *>(surface.scanLine(kFrameHeight - 1 - r));
			for (int p = 0; p < kFrameWidth; ++p, from += 3)
				to[p] = qRgb(from[2], from[1], from[0]);
		}
	}
	painter.Touch(QRect(0, 0, kFrameWidth, kFrameHeight));
}

void PreviewConsumer(const ConsumerContext &context)
{
	StreamState &stream = *context.stream;
	const CameraFrame &frame = *context.frame;

	// Made once per stream; a refused allocation ends the consumer at once.
	std::unique_ptr<uint8_t[]> picture(new (std::nothrow) uint8_t[kPictureBytes]());
	std::unique_ptr<uint8_t[]> temporary(new (std::nothrow) uint8_t[kPictureBytes]());

	if (picture && temporary) {
		while (stream.intakeActive) {
			stream.frameReady.Wait();
			if (!stream.intakeActive)
				break;
			pipeline::ConvertColour(picture.get(), frame.bytes, kCameraFrameBytes);
			if (context.settings && context.settings->flip)
				TurnUpsideDown(picture.get(), temporary.get());
			if (context.window && context.window->canvas)
				DrawPicture(*context.window->canvas, picture.get());
			stream.bufferFree.Set();
		}
	}

	stream.bufferFree.Set();
	picture.reset();
	temporary.reset();
	stream.consumerEnded.Set();
}

} // namespace recorder
