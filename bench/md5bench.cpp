// Prints the digest of each file named on the command line, as GPFileUtil::GetFileMd5 computes it.
// With "--block N" the same read loop runs here with an N-byte buffer instead, to see how much the
// read size costs.
#include "GPFileUtil.h"
#include "Md5.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QStringList>

#include <cstdio>

static QString DigestWithBlock(const QString& fileName, int nBlock)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QDataStream stream(&file);
    QByteArray buffer(nBlock, Qt::Uninitialized);
    Md5Context context;
    Md5Start(&context);
    for (;;) {
        const int nRead = stream.readRawData(buffer.data(), nBlock);
        if (nRead <= 0)
            break;
        Md5Update(&context, reinterpret_cast<const unsigned char*>(buffer.constData()), size_t(nRead));
    }
    unsigned char digest[16];
    Md5Finish(&context, digest);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 16).toHex());
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);

    int nBlock = 0;
    if (args.size() >= 2 && args.first() == QLatin1String("--block")) {
        nBlock = args.at(1).toInt();
        args = args.mid(2);
    }
    if (args.isEmpty() || nBlock < 0) {
        std::fprintf(stderr, "usage: md5bench [--block BYTES] FILE...\n");
        return 2;
    }

    int status = 0;
    for (const QString& fileName : args) {
        const QString digest = nBlock > 0 ? DigestWithBlock(fileName, nBlock)
                                          : GPFileUtil::GetInstance()->GetFileMd5(fileName);
        if (digest.isEmpty())
            status = 1;
        std::printf("%s  %s\n", qPrintable(digest), qPrintable(fileName));
    }
    return status;
}
