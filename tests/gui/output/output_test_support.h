// Test helpers for the still output: answering its dialogs from the GUI
// thread's event loop, and reading pictures and PDFs with tools we did not write.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <thread>

namespace output_test {

// Answers the next modal dialogs, one step each: a step gets the active modal
// widget and returns true when it has dealt with it. Polls on the GUI thread.
class DialogDriver {
public:
	using Step = std::function<bool(QWidget *modal)>;
	explicit DialogDriver(QList<Step> steps) : steps_(std::move(steps))
	{
		QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
		timer_.start(20);
	}
	bool done() const { return steps_.isEmpty(); }
	QStringList seen() const { return seen_; }

private:
	void Poll()
	{
		QWidget *modal = QApplication::activeModalWidget();
		if (!modal || steps_.isEmpty() || modal == last_)
			return;
		seen_ << modal->metaObject()->className() + QStringLiteral(":") +
		             modal->windowTitle();
		if (steps_.first()(modal)) {
			last_ = modal;
			steps_.removeFirst();
		}
	}

	QList<Step> steps_;
	QStringList seen_;
	QTimer timer_;
	QWidget *last_ = nullptr;
};

// Runs work on a thread of its own (as a still thread) while the GUI thread
// spins its event loop; returns work's result.
template <typename Work> auto RunOnWorker(Work work, int timeoutMs = 10000)
{
	decltype(work()) result {};
	bool finished = false;
	// Past the time-out a dialog left open is closed, so that a failing
	// test fails instead of hanging. A timer, because the GUI thread is
	// inside that dialog's own event loop meanwhile.
	QTimer watchdog;
	QObject::connect(&watchdog, &QTimer::timeout, [&] {
		if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
			dialog->reject();
		watchdog.start(200);
	});
	watchdog.setSingleShot(true);
	watchdog.start(timeoutMs);
	std::thread worker([&] {
		result = work();
		QMetaObject::invokeMethod(
		    qApp, [&] { finished = true; }, Qt::QueuedConnection);
	});
	while (!finished)
		QApplication::processEvents(QEventLoop::AllEvents, 20);
	worker.join();
	return result;
}

// Output of a program, empty when it could not run.
inline QByteArray RunTool(const QString &program, const QStringList &arguments)
{
	QProcess process;
	process.start(program, arguments);
	if (!process.waitForFinished(30000) || process.exitCode() != 0)
		return {};
	return process.readAllStandardOutput();
}

// ImageMagick's idea of a file: "JPEG 512 384 8" (format, size, depth).
inline QString Identify(const QString &file)
{
	return QString::fromUtf8(
	           RunTool(QStringLiteral("identify"),
	                   { QStringLiteral("-format"), QStringLiteral("%m %w %h %z"), file }))
	    .trimmed();
}

// The picture as ImageMagick decodes it, as RGB888; null when it cannot.
inline QImage Decode(const QString &file, int width, int height)
{
	const QByteArray rgb =
	    RunTool(QStringLiteral("convert"), { file, QStringLiteral("-depth"),
	                                         QStringLiteral("8"), QStringLiteral("rgb:-") });
	if (rgb.size() != qsizetype(width) * height * 3)
		return {};
	QImage image(width, height, QImage::Format_RGB888);
	for (int y = 0; y < height; ++y)
		memcpy(image.scanLine(y), rgb.constData() + qsizetype(y) * width * 3,
		       size_t(width) * 3);
	return image;
}

// Mean absolute difference per channel between two RGB888 pictures.
inline double MeanDifference(const QImage &a, const QImage &b)
{
	if (a.size() != b.size())
		return 1e9;
	const QImage x = a.convertToFormat(QImage::Format_RGB888);
	const QImage y = b.convertToFormat(QImage::Format_RGB888);
	double sum = 0;
	for (int r = 0; r < x.height(); ++r) {
		const uchar *p = x.constScanLine(r), *q = y.constScanLine(r);
		for (int c = 0; c < x.width() * 3; ++c)
			sum += std::abs(int(p[c]) - int(q[c]));
	}
	return sum / (double(x.width()) * x.height() * 3);
}

// The page count pdfinfo reports; -1 when it cannot read the file.
inline int PdfPages(const QString &file)
{
	const QString info = QString::fromUtf8(RunTool(QStringLiteral("pdfinfo"), { file }));
	for (const QString &line : info.split('\n'))
		if (line.startsWith(QStringLiteral("Pages:")))
			return line.mid(6).trimmed().toInt();
	return -1;
}

// Page of a PDF rasterised by pdftoppm at dpi (1-based page).
inline QImage RasterisePage(const QString &file, int page, int dpi)
{
	const QByteArray ppm =
	    RunTool(QStringLiteral("pdftoppm"),
	            { QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"),
	              QString::number(page), QStringLiteral("-l"), QString::number(page), file });
	QImage image;
	image.loadFromData(ppm, "PPM");
	return image;
}

// The bounding box of the pixels that are far from white, or with coloured
// set of those whose channels differ (not grey).
inline QRect InkBox(const QImage &page, bool coloured = false)
{
	int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
	const QImage image = page.convertToFormat(QImage::Format_RGB32);
	for (int y = 0; y < image.height(); ++y) {
		const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
		for (int x = 0; x < image.width(); ++x) {
			const int r = qRed(row[x]), g = qGreen(row[x]), b = qBlue(row[x]);
			const bool ink = coloured
			                     ? std::max({ r, g, b }) - std::min({ r, g, b }) > 30
			                     : r + g + b < 600;
			if (ink) {
				left = std::min(left, x);
				right = std::max(right, x);
				top = std::min(top, y);
				bottom = std::max(bottom, y);
			}
		}
	}
	return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace output_test
