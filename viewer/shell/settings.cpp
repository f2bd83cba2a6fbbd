// The settings store: first-run defaults, reading with the missing-value rules, writing.
#include "viewer/shell/settings.h"

#include "viewer/output/save.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <climits>

namespace shell {

namespace {

constexpr const char *kOrganisation = "Nelt_Pardo";
constexpr const char *kKeyQuickCap = "QuickCap";
constexpr const char *kKeyDelayTime = "DelayTime";
constexpr const char *kKeyAlwaysFull = "AlwaysFull";
constexpr const char *kKeySafeMode = "SafeMode";
constexpr const char *kKeyVersion = "Version";
constexpr const char *kKeyShareCamera = "ShareCamera";

// A 32-bit number as stored; false when it is missing or not a number.
bool ReadNumber(const QSettings &store, const char *key, uint32_t &value)
{
	const QVariant v = store.value(QLatin1String(key));
	if (!v.isValid())
		return false;
	bool ok = false;
	const qlonglong n = v.toString().trimmed().toLongLong(&ok);
	if (!ok || n < 0 || n > qlonglong(UINT32_MAX))
		return false;
	value = uint32_t(n);
	return true;
}

void ReadValues(const QSettings &store, UserSettings &settings)
{
	settings.quickCap = store.value(QLatin1String(kKeyQuickCap)).toString();
	uint32_t n = 0;
	settings.delayTime = ReadNumber(store, kKeyDelayTime, n) ? n : kDefaultDelayTime;
	settings.alwaysFull = ReadNumber(store, kKeyAlwaysFull, n) && n != 0;
	settings.safeMode = ReadNumber(store, kKeySafeMode, n) && n != 0;
}

void WriteValues(QSettings &store, const UserSettings &settings)
{
	store.setValue(QLatin1String(kKeyQuickCap), settings.quickCap);
	// DWORD values; the delay never exceeds what the store's int holds.
	store.setValue(QLatin1String(kKeyDelayTime),
	               int(std::min<uint32_t>(settings.delayTime, INT_MAX)));
	store.setValue(QLatin1String(kKeyAlwaysFull), settings.alwaysFull ? 1 : 0);
	store.setValue(QLatin1String(kKeySafeMode), settings.safeMode ? 1 : 0);
}

// Whether the store can take a write at all, before anything is changed in
// it: changes that never reach the file would otherwise stay in Qt's
// per-process cache and be read back as if stored.
bool Writable(QSettings &store)
{
	return store.isWritable();
}

bool Flush(QSettings &store)
{
	store.sync();
	return store.status() == QSettings::NoError;
}

} // namespace

std::unique_ptr<QSettings> OpenSettingsStore()
{
#ifdef Q_OS_WIN
	auto store = std::make_unique<QSettings>(
	    QStringLiteral("HKEY_CURRENT_USER\\Software\\Nelt_Pardo"), QSettings::NativeFormat);
#else
	auto store = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
	                                         QLatin1String(kOrganisation));
#endif
	// A writable file in a folder that is not still takes the settings: the
	// file is written in place when no temporary file can be made beside it.
	store->setAtomicSyncRequired(false);
	return store;
}

QString SettingsStorePath()
{
	return OpenSettingsStore()->fileName();
}

LoadOutcome LoadSettings(UserSettings &settings, const QString &picturesFolder)
{
	settings = UserSettings {};
	const std::unique_ptr<QSettings> store = OpenSettingsStore();
	if (!store->allKeys().isEmpty()) {
		ReadValues(*store, settings);
		return LoadOutcome::Read;
	}

	// First run: make the store and give it the defaults. A store that
	// cannot be made still leaves the program with every default.
	settings.quickCap = output::DefaultQuickSaveFolder(picturesFolder);
	if (!Writable(*store))
		return LoadOutcome::CreateFailed;
	WriteValues(*store, settings);
	store->setValue(QLatin1String(kKeyShareCamera), 1);
	store->setValue(QLatin1String(kKeyVersion), QLatin1String(kVersionText));
	return Flush(*store) ? LoadOutcome::Created : LoadOutcome::CreateFailed;
}

bool SaveSettings(const UserSettings &settings)
{
	const std::unique_ptr<QSettings> store = OpenSettingsStore();
	if (!Writable(*store))
		return false;
	WriteValues(*store, settings);
	return Flush(*store);
}

bool ReadShareCamera()
{
	uint32_t n = 1;
	return !ReadNumber(*OpenSettingsStore(), kKeyShareCamera, n) || n != 0;
}

QString ReadQuickSaveFolder()
{
	return OpenSettingsStore()->value(QLatin1String(kKeyQuickCap)).toString();
}

} // namespace shell
