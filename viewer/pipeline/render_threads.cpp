// PrimaryRenderer, SecondaryRenderer and ChunkRenderer: convert, apply the
// effect, paint into the main window's canvas, draw the value line and graph.
#include "viewer/pipeline/render_threads.h"

#include "platform/canvas.h"
#include "platform/message.h"
#include "viewer/pipeline/acquisition_core.h"
#include "viewer/pipeline/histogram_graph.h"
#include "viewer/pipeline/value_lines.h"

#include <QImage>
#include <QPainter>
#include <QTransform>

#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pipeline {

namespace {

const char *const kTextBitmapHandle = "비트맵 핸들 생성 실패";
const char *const kTextBitmapConvert = "비트맵 변환 실패";
const char *const kCaptionPrepare = "Error (AIG00002)";
const char *const kCaptionLoad = "ERROR (AIG00001)";

const QColor kYellow(255, 255, 0);

bool IsKitEffect(uint8_t effect)
{
	return effect >= pixels::kEffectEdge && effect <= pixels::kEffectSharpen;
}

// The events and buffer of one of the two whole-frame renderers.
struct WholeFrameRole {
	bool primary;
	platform::AutoResetEvent &paintTurn;
	platform::AutoResetEvent &paintTurnOther;
	platform::AutoResetEvent &frameReady;
	platform::AutoResetEvent &bufferFree;
	std::atomic<bool> &readerArmed; // set with bufferFree after each frame
	platform::AutoResetEvent &ended;
	std::atomic<bool> &active;
	const uint64_t &sequence;
	const uint64_t &readTimeNs;
	std::shared_ptr<uint8_t[]> buffer;
};

void NoteSequence(AcquisitionRun &run, uint64_t sequence)
{
	if (sequence != run.lastPaintedSequence + 1)
		run.paintOrderErrors.fetch_add(1);
	run.lastPaintedSequence = sequence;
}

Placement CurrentPlacement(const ViewerState &state, uint8_t *view)
{
	*view = state.currentView.load();
	return PlacementForView(*view, state.screenOriginX.load(), state.screenOriginY.load());
}

void WholeFrameRenderer(std::shared_ptr<Acquisition::Core> core,
                        std::shared_ptr<AcquisitionRun> run, WholeFrameRole role)
{
	ViewerState &state = core->state;
	const StreamGeometry &g = run->geometry;

	FrameRenderer renderer(g.width, g.height);
	const std::function<void(bool)> *showMiniBar =
	    role.primary && core->hooks.showMiniBar ? &core->hooks.showMiniBar : nullptr;
	const std::function<void(const SharedPicture &)> *share =
	    core->hooks.sharePicture ? &core->hooks.sharePicture : nullptr;

	if (role.primary)
		role.paintTurn.Set(); // the primary renderer paints first
	// A renderer that cannot paint still takes every frame and passes the
	// buffer and the paint turn on, so the loop keeps its rhythm and ends
	// normally instead of waiting for a thread that has gone.
	for (;;) {
		// The frame first: the paint turn has then long come (the other
		// renderer passed it on a frame ago), and this thread sleeps once
		// a frame, not once for the turn and again for the frame.
		role.frameReady.Wait();
		role.paintTurn.Wait();
		if (!role.active.load())
			break;
		if (renderer.ok()) {
			NoteSequence(*run, role.sequence);
			if (renderer.Render(role.buffer.get(), state, core->canvas, showMiniBar,
			                    share, role.readTimeNs))
				run->framesPainted.fetch_add(1);
		}
		if (!role.primary) {
			if (renderer.ok() && !state.buttonsRefreshed.load()) {
				Acquisition::Core::Call(core->hooks.refreshMainButtons);
				state.buttonsRefreshed.store(true);
			}
			Acquisition::Core::Call(core->hooks.updateStatusIndicators);
		}
		role.readerArmed.store(true);
		role.bufferFree.Set();
		role.paintTurnOther.Set();
	}
	role.bufferFree.Set();
	role.paintTurnOther.Set();
	role.buffer.reset();
	role.ended.Set();
}

// One row of blue-green-red pixels into opaque 32-bit pixels. The vector
// form also fetches the next row ahead: nextSource and nextDestination bytes
// away (0 for none), as the picture's rows lie in memory and on the surface.
void ExpandRowScalar(uint32_t *dst, const uint8_t *src, int n, qsizetype, qsizetype)
{
	for (int c = 0; c < n; ++c, src += 3)
		dst[c] = 0xFF000000u | uint32_t(src[2]) << 16 | uint32_t(src[1]) << 8 | src[0];
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels at a time: each 16-byte lane takes four 3-byte pixels and
// spreads them into four 4-byte ones with the alpha byte set.
__attribute__((target("ssse3"))) void ExpandRowSsse3(uint32_t *dst, const uint8_t *src, int n,
                                                     qsizetype nextSource,
                                                     qsizetype nextDestination)
{
	const __m128i spread =
	    _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
	const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
	int c = 0;
	for (; c + 16 <= n; c += 16, src += 48, dst += 16) {
		if (nextDestination != 0) {
			_mm_prefetch(reinterpret_cast<const char *>(src + nextSource), _MM_HINT_T0);
			_mm_prefetch(reinterpret_cast<const char *>(dst) + nextDestination,
			             _MM_HINT_T0);
		}
		const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
		const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
		const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 32));
		const __m128i p0 = _mm_shuffle_epi8(a, spread);
		const __m128i p1 = _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread);
		const __m128i p2 = _mm_shuffle_epi8(_mm_alignr_epi8(d, b, 8), spread);
		const __m128i p3 = _mm_shuffle_epi8(_mm_srli_si128(d, 4), spread);
		_mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_or_si128(p0, alpha));
		_mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 4), _mm_or_si128(p1, alpha));
		_mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 8), _mm_or_si128(p2, alpha));
		_mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 12), _mm_or_si128(p3, alpha));
	}
	ExpandRowScalar(dst, src, n - c, 0, 0);
}
#endif

using ExpandRowFn = void (*)(uint32_t *, const uint8_t *, int, qsizetype, qsizetype);

ExpandRowFn ChooseExpandRow()
{
#if defined(__x86_64__) || defined(__i386__)
	if (__builtin_cpu_supports("ssse3"))
		return ExpandRowSsse3;
#endif
	return ExpandRowScalar;
}

const ExpandRowFn ExpandRow = ChooseExpandRow();

// A frame of camera lines (the picture's bottom line first) for LoadInPlace.
struct KitLines {
	uint8_t effect;
	const uint8_t *frame;
	int width;
	int height;
	pixels::Histogram *histogram;
};

void ConvertUpright(uint8_t *topRow, void *context)
{
	const KitLines &c = *static_cast<const KitLines *>(context);
	const size_t lineBytes = static_cast<size_t>(c.width) * 2;
	const size_t rowBytes = static_cast<size_t>(c.width) * 3;
	for (int line = 0; line < c.height; ++line)
		pixels::ConvertForEffect(c.effect, topRow + (c.height - 1 - line) * rowBytes,
		                         c.frame + line * lineBytes, lineBytes, *c.histogram, 0);
}

void ReverseLines(uint8_t *destination, const uint8_t *source, int width, int height)
{
	const size_t line = static_cast<size_t>(width) * 3;
	for (int r = 0; r < height; ++r)
		std::memcpy(destination + r * line, source + (height - 1 - r) * line, line);
}

} // namespace

void ApplyKitEffect(KitBitmap &kit, uint8_t effect, const ViewerState &state)
{
	switch (effect) {
	case pixels::kEffectEdge:
		DetectEdges(kit, 70);
		break;
	case pixels::kEffectEmboss:
		EmbossBitmap(kit, 1, 500);
		break;
	case pixels::kEffectRotate:
		RotateBitmap(kit, (state.rotationSetting.load() - 180) * 100);
		break;
	case pixels::kEffectSharpen:
		SharpenBitmap(kit, state.sharpnessSetting.load());
		break;
	default:
		break;
	}
}

namespace {

// The blit itself, straight from 24-bit rows into a 32-bit image surface's
// opaque pixels (the raster engine would first convert the whole picture to
// its own format on a pool of helper threads). topRow is the row shown at the
// top, rowStep the distance to the next one below it (negative for a
// bottom-up picture). Returns false, touching nothing, when the painter is
// not on such a surface without a transform.
bool BlitRows(QImage &surface, const uint8_t *topRow, qsizetype rowStep, int width, int height,
              int x, int y)
{
	if (surface.format() != QImage::Format_RGB32 && surface.format() != QImage::Format_ARGB32 &&
	    surface.format() != QImage::Format_ARGB32_Premultiplied)
		return false;
	const QRect target = QRect(x, y, width, height) & surface.rect();
	if (target.isEmpty())
		return true;
	uint8_t *bits = surface.bits();
	const qsizetype stride = surface.bytesPerLine();
	for (int row = target.top(); row <= target.bottom(); ++row) {
		const uint8_t *src = topRow + (row - y) * rowStep + (target.left() - x) * 3;
		uint32_t *dst = reinterpret_cast<uint32_t *>(bits + row * stride) + target.left();
		const bool last = row == target.bottom();
		ExpandRow(dst, src, target.width(), last ? 0 : rowStep, last ? 0 : stride);
	}
	return true;
}

// Converts a whole frame of camera lines (the picture's bottom line first)
// straight into the 32-bit rows of surface at (x, y), the first line at the
// bottom. False, touching nothing, unless the surface is 32-bit and holds the
// whole picture there.
bool ConvertRowsInto(QImage &surface, uint8_t effect, const uint8_t *frame, int width, int height,
                     int x, int y)
{
	if ((surface.format() != QImage::Format_RGB32 &&
	     surface.format() != QImage::Format_ARGB32 &&
	     surface.format() != QImage::Format_ARGB32_Premultiplied) ||
	    !surface.rect().contains(QRect(x, y, width, height)))
		return false;
	const qsizetype stride = surface.bytesPerLine();
	uint8_t *bottom = surface.bits() + (y + height - 1) * stride + x * 4;
	return pixels::ConvertLinesToXrgb(effect, bottom, -stride, frame,
	                                  static_cast<size_t>(width) * 2,
	                                  static_cast<size_t>(height));
}

// The same through a painter: only straight onto a 32-bit image it paints on.
bool BlitRows(QPainter &painter, const uint8_t *topRow, qsizetype rowStep, int width, int height,
              int x, int y)
{
	QPaintDevice *device = painter.device();
	if (!device || device->devType() != QInternal::Image || !painter.transform().isIdentity())
		return false;
	return BlitRows(*static_cast<QImage *>(device), topRow, rowStep, width, height, x, y);
}

// A kit bitmap at its own size is blitted from its rows like a plain
// picture; anything scaled or turned is painted by the kit.
void PaintKitBitmap(platform::CanvasPainter &canvas, const KitBitmap &kit, const QRect &target)
{
	const bool ownSize = target.size() == QSize(kit.width(), kit.height()) &&
	                     kit.orientation() == kOrientationTopLeft && kit.Pixels();
	if (ownSize &&
	    BlitRows(canvas.image(), kit.Pixels(), static_cast<qsizetype>(kit.width()) * 3,
	             kit.width(), kit.height(), target.x(), target.y()))
		return;
	PaintBitmap(canvas.painter(), kit, target);
}

} // namespace

FrameRenderer::FrameRenderer(int width, int height)
    : width_(width), height_(height), font_(PictureTextFont())
{
	if (PrepareBitmap(kit_, width, height, 24) == 0) {
		platform::ShowMessage(nullptr, kTextBitmapHandle, kCaptionPrepare,
		                      platform::MessageIcon::Error);
		ok_ = false;
	} else if (!picture_.Allocate(width, height)) {
		ok_ = false;
	}
}

// The picture as it is about to be painted, for the camera share: the
// camera lines of a plain frame, the kit's upright rows, or the picture's
// bottom-up rows.
SharedPicture FrameRenderer::SharedFor(uint8_t effect, const uint8_t *frame, bool kitFrame,
                                       bool plain, uint64_t readTimeNs) const
{
	SharedPicture p;
	p.width = width_;
	p.height = height_;
	p.readTimeNs = readTimeNs;
	const ptrdiff_t row = static_cast<ptrdiff_t>(width_) * 3;
	if (plain) {
		p.cameraLines = frame;
		p.effect = effect;
	} else if (kitFrame) {
		p.topRow = kit_.Pixels();
		p.rowStep = row;
	} else {
		p.topRow = picture_.pixels() + (height_ - 1) * row;
		p.rowStep = -row;
	}
	return p;
}

bool FrameRenderer::Render(const uint8_t *frame, const ViewerState &state, platform::Canvas &canvas,
                           const std::function<void(bool)> *showMiniBar,
                           const std::function<void(const SharedPicture &)> *share,
                           uint64_t readTimeNs)
{
	if (!ok_)
		return false;
	const uint8_t effect = state.EffectCode.load();
	const uint8_t threshold = state.binarizeThreshold.load();
	const uint32_t frameBytes = static_cast<uint32_t>(width_) * height_ * 2;

	// A picture painted unchanged (colour, grey, negative) is converted
	// straight into the canvas below, in one pass; the others go through
	// the picture.
	const bool plain = effect == pixels::kEffectNormal || effect == pixels::kEffectGrey ||
	                   effect == pixels::kEffectNegative;
	const bool kitFrame = IsKitEffect(effect);
	if (!plain && !kitFrame)
		pixels::ConvertForEffect(effect, picture_.pixels(), frame, frameBytes, histogram_,
		                         threshold);
	if (kitFrame) {
		// Converted straight into the kit's upright rows: the same image as
		// loading the converted picture, without its copy.
		KitLines lines { effect, frame, width_, height_, &histogram_ };
		if (LoadInPlace(kit_, width_, height_, ConvertUpright, &lines) != kKitSuccess) {
			platform::ShowMessage(nullptr, kTextBitmapConvert, kCaptionLoad,
			                      platform::MessageIcon::Error);
			ok_ = false;
			return false;
		}
		ApplyKitEffect(kit_, effect, state);
	}

	uint8_t view = 0;
	const Placement at = CurrentPlacement(state, &view);
	if (showMiniBar && *showMiniBar && view == ViewScreen)
		(*showMiniBar)(state.miniBarShown.load() && !state.panelChosen.load());

	const ValueLine line = ChooseValueLine(state.zoomOverlay.load(), state.irisOverlay.load(),
	                                       state.ZoomWord.load(), state.IrisWord.load(), true);
	if (share)
		(*share)(SharedFor(effect, frame, kitFrame, plain, readTimeNs));
	// One lock for the picture and what goes over it, so the window never
	// shows a frame without its line or graph.
	// The painter is begun only for what needs one: a plain frame goes
	// straight into the canvas's pixels.
	platform::CanvasPainter painter(canvas);
	QRect touched;
	if (kitFrame) {
		touched = QRect(QPoint(at.x, at.y), PaintSize(kit_));
		PaintKitBitmap(painter, kit_, touched);
		ReleaseImage(kit_);
	} else {
		touched = QRect(at.x, at.y, width_, height_);
		if (!plain ||
		    !ConvertRowsInto(painter.image(), effect, frame, width_, height_, at.x, at.y)) {
			if (plain)
				pixels::ConvertForEffect(effect, picture_.pixels(), frame,
				                         frameBytes, histogram_, threshold);
			const qsizetype row = static_cast<qsizetype>(width_) * 3;
			if (!BlitRows(painter.image(), picture_.pixels() + (height_ - 1) * row,
			              -row, width_, height_, at.x, at.y))
				PaintBottomUpPicture(painter.painter(), picture_.pixels(), width_,
				                     height_, at.x, at.y);
		}
	}
	if (line.shown) {
		QPainter &p = painter.painter();
		p.setFont(font_);
		DrawValueLine(p, at.x + 9, at.y + at.valueLineOffset, line);
		touched |= QRect(at.x, at.y + at.valueLineOffset, width_, 32);
	}
	if (effect == pixels::kEffectBinarize || (effect & pixels::kHistogramBit)) {
		DrawHistogramOn(painter.painter(), histogram_, at.x, at.y,
		                effect == pixels::kEffectBinarize, threshold);
		touched |= QRect(at.x - 8, at.y + 31, 260, 131);
	}
	painter.Touch(touched);
	return true;
}

bool FramePicture::Allocate(int width, int height)
{
	Free();
	const size_t bytes = kHeaderBytes + static_cast<size_t>(width) * height * 3;
	block_.reset(new (std::nothrow) uint8_t[bytes]());
	if (!block_)
		return false;
	width_ = width;
	height_ = height;
	header_ = MakeDibHeader(width, height);
	std::memcpy(block_.get(), &header_, kHeaderBytes);
	return true;
}

void FramePicture::Free()
{
	block_.reset();
	width_ = 0;
	height_ = 0;
}

void PaintBottomUpPicture(QPainter &painter, const uint8_t *pixels, int width, int height, int x,
                          int y)
{
	const qsizetype line = static_cast<qsizetype>(width) * 3;
	if (BlitRows(painter, pixels + (height - 1) * line, -line, width, height, x, y))
		return;
	// Elsewhere the rows are borrowed in place and drawn mirrored, so that
	// the bottom row in memory lands at the bottom.
	const QImage rows(pixels, width, height, line, QImage::Format_BGR888);
	const QTransform saved = painter.transform();
	painter.setTransform(QTransform(1, 0, 0, -1, x, y + height), true);
	painter.drawImage(0, 0, rows);
	painter.setTransform(saved);
}

void PrimaryRenderer(std::shared_ptr<Acquisition::Core> core, std::shared_ptr<AcquisitionRun> run)
{
	AcquisitionRun &r = *run;
	WholeFrameRole role { true,
		              r.paintTurnPrimary,
		              r.paintTurnSecondary,
		              r.framePrimaryReady,
		              r.bufferPrimaryFree,
		              r.primaryArmed,
		              r.primaryRendererEnded,
		              r.renderPrimaryActive,
		              r.primarySequence,
		              r.primaryReadTimeNs,
		              r.primaryBuffer };
	WholeFrameRenderer(std::move(core), std::move(run), std::move(role));
}

void SecondaryRenderer(std::shared_ptr<Acquisition::Core> core, std::shared_ptr<AcquisitionRun> run)
{
	AcquisitionRun &r = *run;
	WholeFrameRole role { false,
		              r.paintTurnSecondary,
		              r.paintTurnPrimary,
		              r.frameSecondaryReady,
		              r.bufferSecondaryFree,
		              r.secondaryArmed,
		              r.secondaryRendererEnded,
		              r.renderSecondaryActive,
		              r.secondarySequence,
		              r.secondaryReadTimeNs,
		              r.secondaryBuffer };
	WholeFrameRenderer(std::move(core), std::move(run), std::move(role));
}

void ChunkRenderer(std::shared_ptr<Acquisition::Core> core, std::shared_ptr<AcquisitionRun> run)
{
	ViewerState &state = core->state;
	AcquisitionRun &r = *run;
	const StreamGeometry &g = r.geometry;
	const int w = g.width;
	const int h = g.height;
	const size_t convertedChunk = static_cast<size_t>(g.chunkBytes) * 3 / 2;
	const size_t pictureBytes = static_cast<size_t>(w) * h * 3;
	// The chunk buffer, read only between framePrimaryReady and bufferPrimaryFree.
	const std::shared_ptr<uint8_t[]> chunk = r.primaryBuffer;

	KitBitmap kit;
	bool canPaint = true;
	if (PrepareBitmap(kit, w, h, 24) == 0) {
		platform::ShowMessage(nullptr, kTextBitmapHandle, kCaptionPrepare,
		                      platform::MessageIcon::Error);
		canPaint = false;
	}
	FramePicture picture;
	std::unique_ptr<uint8_t[]> assembly;
	if (canPaint) {
		assembly.reset(new (std::nothrow) uint8_t[pictureBytes]());
		if (!picture.Allocate(w, h) || !assembly)
			canPaint = false;
	}
	const QFont font = PictureTextFont();
	uint32_t chunkIndex = 0;

	for (;;) {
		r.framePrimaryReady.Wait();
		if (!r.renderPrimaryActive.load())
			break;
		if (canPaint) {
			NoteSequence(r, r.primarySequence);
			const size_t at = chunkIndex * convertedChunk;
			if (at + convertedChunk <= pictureBytes)
				pixels::ConvertColour(assembly.get() + at, chunk.get(),
				                      g.chunkBytes);
			ReverseLines(picture.pixels(), assembly.get(), w, h);
			++chunkIndex;

			if (LoadFromPixels(kit, picture.pixels(), w, h) != kKitSuccess) {
				platform::ShowMessage(nullptr, kTextBitmapConvert, kCaptionLoad,
				                      platform::MessageIcon::Error);
				Acquisition::Core::Call(core->hooks.endMainDialog);
				canPaint = false;
			} else {
				uint8_t view = 0;
				const Placement pos = CurrentPlacement(state, &view);
				if (view == ViewScreen)
					Acquisition::Core::Call(core->hooks.showMiniBar,
					                        state.miniBarShown.load() &&
					                            !state.panelChosen.load());
				const bool stopping =
				    !state.running.load() || state.stillMode.load();
				const ValueLine line = ChooseValueLine(
				    state.zoomOverlay.load(), state.irisOverlay.load(),
				    state.ZoomWord.load(), state.IrisWord.load(), false);
				{
					platform::CanvasPainter canvas(core->canvas);
					QPainter &p = canvas.painter();
					const QSize size =
					    g.fullPictureCase
					        ? QSize(g.displayWidth, g.displayHeight)
					        : PaintSize(kit);
					const QRect target(QPoint(pos.x, pos.y), size);
					PaintKitBitmap(canvas, kit, target);
					ReleaseImage(kit);
					p.setFont(font);
					if (stopping)
						DrawShadowText(p, pos.x + 9, pos.y + 6,
						               PleaseWaitText(), kYellow);
					else
						DrawValueLine(p, pos.x + 9,
						              pos.y + pos.valueLineOffset, line);
					canvas.Touch(target |
					             QRect(pos.x, pos.y + pos.valueLineOffset,
					                   size.width(), 32));
				}
				r.framesPainted.fetch_add(1);
				if (!state.buttonsRefreshed.load()) {
					Acquisition::Core::Call(core->hooks.refreshMainButtons);
					state.buttonsRefreshed.store(true);
				}
			}
			if (chunkIndex > g.chunksPerFrame - 1) {
				// A whole frame has come: the camera share gets the picture.
				if (canPaint && core->hooks.sharePicture) {
					SharedPicture p;
					p.width = w;
					p.height = h;
					const ptrdiff_t row = static_cast<ptrdiff_t>(w) * 3;
					p.topRow = picture.pixels() + (h - 1) * row;
					p.rowStep = -row;
					core->hooks.sharePicture(p);
				}
				chunkIndex = 0;
			}
			Acquisition::Core::Call(core->hooks.updateStatusIndicators);
		}
		r.bufferPrimaryFree.Set();
	}

	if (state.stillMode.load()) {
		state.stillThreadActive.store(true);
		const uint8_t kind = g.fullPictureCase ? uint8_t(ViewFull) : r.view;
		if (core->hooks.startStillCapture && !picture.empty())
			core->hooks.startStillCapture(picture.pixels(), w, h, kind, r.stillStarted);
		else
			r.stillStarted.Set();
		r.stillStarted.Wait();
	}
	picture.Free();
	assembly.reset();
	if (state.exitRequested.load())
		core->shutdown.Set();
}

} // namespace pipeline
