#pragma once

#include <QString>
#include <QtGlobal>

// One file of the server's file list; the ledger and the journal carry the first five fields.
struct GPFileEntry
{
    QString column1;
    qint32 column2 = 0;
    QString column3;
    QString path;
    QString stamp;
    qint64 size = 0;
    QString md5;
};
