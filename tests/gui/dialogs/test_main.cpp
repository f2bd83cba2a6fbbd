// The dialogs' GUI tests: one QApplication, run as an ordinary user so that permissions bind.
#include <gtest/gtest.h>

#include "platform/qt_platform.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv)
{
	// Read-only files and folders do not stop the superuser: the tests that
	// need them run as nobody.
	if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
		std::perror("dropping to an ordinary user");
		return 1;
	}
	QTemporaryDir runtime;
	QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
	                                          QFileDevice::ExeOwner);
	qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
	qputenv("HOME", runtime.path().toLocal8Bit());
	QApplication app(argc, argv);
	platform::InstallQtPlatform();
	testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
