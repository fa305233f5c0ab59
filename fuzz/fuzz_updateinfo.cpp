// The update information document as the server sends it: bytes read as text the way the
// launcher reads them, then parsed for one fixed brand.
#include "FileLines.h"
#include "GPUpdateInfo.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    GPUpdateInfo info;
    info.SetBrandKey(QStringLiteral("1_kavrenpoker.example"));
    if (info.Load(FileLines::BytesToText(bytes))) {
        // Reading the values back must be safe whatever the document held.
        (void)info.GetVersion();
        (void)info.GetHostName();
        (void)info.GetHostPort();
        (void)info.GetBrandPath();
    }
    return 0;
}
