// Frame intake: one bulk read at a time into the stream's CameraFrame, handed to
// one consumer by events; and the preview consumer that draws each frame.
#include "recorder/frame_intake.h"

#include "devlink/command_set.h"
#include "devlink/device_link.h"
#include "pixels/conversions.h"
#include "platform/canvas.h"
#include "platform/message.h"
#include "platform/thread.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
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
		    // For a consumer that did not say so itself: it is gone now.
		    if (!context.stream->consumerGone)
			    context.stream->ConsumerLeaving();
		    context.stream->ThreadEnded();
	    },
	    "RecConsumer");
}

// A stop gives a read in flight this long to bring its frame before the
// pipe is aborted: long enough for a frame to arrive, short enough for Stop.
constexpr int kStopGraceMs = 500;
// After the abort the read returns at once; this bounds a device that does not.
constexpr int kAbortReturnMs = 1000;

// One bulk read and whether it has returned; shared with its worker, which
// may outlive the stream (the job keeps the frame alive).
struct PendingRead {
	devlink::IoctlJob job;
	std::atomic<bool> done { false };
};

// Waits for the read to return, at most timeoutMs. Once the stream is
// stopped the wait is cut to the grace period, then the pipe is aborted
// and the read's return awaited. Returns whether the read brought a frame.
bool FinishRead(const IntakeContext &context, const PendingRead &read,
                platform::AutoResetEvent &readDone)
{
	using Clock = std::chrono::steady_clock;
	const StreamState &stream = *context.stream;
	auto deadline = Clock::now() + std::chrono::milliseconds(context.readTimeoutMs);
	bool stopped = false, aborted = false;
	while (!read.done) {
		const auto now = Clock::now();
		if (!stopped && !stream.running) {
			stopped = true;
			deadline =
			    std::min(deadline, now + std::chrono::milliseconds(kStopGraceMs));
		}
		if (now >= deadline) {
			if (!stopped || aborted)
				break; // the time-out of a running stream, or a device past help
			context.link->AbortPipe();
			aborted = true;
			deadline = now + std::chrono::milliseconds(kAbortReturnMs);
			continue;
		}
		const auto left =
		    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
		readDone.Wait(static_cast<int>(std::max<int64_t>(left, 1)));
	}
	return read.done && read.job.result.load() != 0;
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
		platform::ShowMessage(Owner(context.window), devlink::kTextUsbProblem,
		                      kCaptionOpenFailed, platform::MessageIcon::Warning);
		if (stream.shuttingDown)
			stream.intakeEnded.Set();
		return;
	}

	std::shared_ptr<CameraFrame> frame(new (std::nothrow) CameraFrame());
	if (!frame) {
		// Treated like a device that will not stream: reported, program stays.
		platform::ShowMessage(Owner(context.window), devlink::kTextUsbProblem,
		                      kCaptionOpenFailed, platform::MessageIcon::Warning);
		if (stream.shuttingDown)
			stream.intakeEnded.Set();
		return;
	}
	stream.intakeActive = 1;

	ConsumerFunction consumer = PreviewConsumer;
	if (stream.recordingMode && context.recordingConsumer)
		consumer = context.recordingConsumer;
	StartConsumer(consumer,
	              ConsumerContext { context.stream, frame, context.settings, context.window });

	std::shared_ptr<platform::AutoResetEvent> readDone = stream.readDone;
	stream.bufferFree.Set();

	for (;;) {
		// The consumer's bufferFree lends the frame back; after the last
		// frame handed over the intake still waits for it here, so that the
		// consumer takes that frame before intakeActive is cleared.
		stream.bufferFree.Wait();
		if (!stream.running)
			break;
		// A consumer that has left takes no frame: read nothing, wait for
		// the stop (which wakes this wait).
		if (stream.consumerGone)
			continue;

		auto read = std::make_shared<PendingRead>();
		devlink::IoctlJob &job = read->job;
		job.device = device;
		job.controlCode = devlink::driver::kBulkRead;
		job.input = devlink::driver::kFramePipe;
		job.output = frame->bytes;
		job.outputLength = static_cast<uint32_t>(kCameraFrameBytes);
		job.outputOwner = frame;
		platform::StartDetachedThread(
		    platform::ThreadPriority::Highest,
		    [read, readDone] {
			    devlink::DeviceLink::RunIoctlJob(read->job);
			    read->done = true;
			    readDone->Set();
		    },
		    "BulkRead");

		if (!FinishRead(context, *read, *readDone)) {
			if (!stream.running)
				break; // stopped meanwhile: nothing was lost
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
		// consumer's; the intake starts no read meanwhile. A frame read
		// after a stop is handed over all the same.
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
		            temporary + (kFrameHeight - 1 - r) * kPictureRowBytes,
		            kPictureRowBytes);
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
	const bool rgb32 =
	    surface.format() == QImage::Format_RGB32 || surface.format() == QImage::Format_ARGB32;
	if (!rgb32) {
		const QImage image(picture, kFrameWidth, kFrameHeight,
		                   static_cast<qsizetype>(kPictureRowBytes), QImage::Format_BGR888);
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
			pixels::ConvertColour(picture.get(), frame.bytes, kCameraFrameBytes);
			if (context.settings && context.settings->flip)
				TurnUpsideDown(picture.get(), temporary.get());
			if (context.window && context.window->canvas)
				DrawPicture(*context.window->canvas, picture.get());
			stream.bufferFree.Set();
		}
	}

	stream.ConsumerLeaving();
	picture.reset();
	temporary.reset();
	stream.consumerEnded.Set();
}

} // namespace recorder
