// The path check: whatever it accepts, joined under a folder and cleaned, must stay below that
// folder. Checked with '/' alone as separator (as on Linux) and with '\' as well (as on Windows,
// where QDir::cleanPath reads both).
#include "FuzzCheck.h"
#include "PathCheck.h"

#include <QDir>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {
// First byte even: the rest is UTF-8; odd: raw UTF-16, so lone surrogates and any code unit occur.
QString InputText(const uint8_t* data, size_t size)
{
    if (size == 0)
        return QString();
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const qsizetype restSize = qsizetype(size - 1);
    if (data[0] % 2 == 0)
        return QString::fromUtf8(rest, restSize);
    QString text(restSize / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(ushort(uchar(rest[2 * i]) | (uchar(rest[2 * i + 1]) << 8)));
    return text;
}

bool StaysBelow(const QString& folder, const QString& path)
{
    const QString joined = QDir::cleanPath(folder + QLatin1Char('/') + path);
    return joined.startsWith(folder + QLatin1Char('/')) && joined.size() > folder.size() + 1;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = InputText(data, size);
    if (!IsSafeRelativePath(path))
        return 0;
    QString windowsPath = path;
    windowsPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The application folder (absolute) and the download folder (relative to it).
    for (const QString& folder : { QStringLiteral("/opt/kavren"), QStringLiteral("download_temp") }) {
        FUZZ_CHECK(StaysBelow(folder, path));
        FUZZ_CHECK(StaysBelow(folder, windowsPath));
    }
    return 0;
}
