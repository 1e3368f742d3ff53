// Qt Test writes its lines to the debugger, not to stdout, when no console
// is attached, and a test run by ctest under wine has none: a failure would
// show no line at all. Wine does not pass QT_ variables from the caller, so
// the test asks for stdout itself, before Qt Test first looks.
#include <QByteArray>

namespace {
const bool LogToStdout = qputenv("QT_FORCE_STDERR_LOGGING", QByteArrayLiteral("1"));
}
