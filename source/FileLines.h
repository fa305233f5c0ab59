#pragma once

#include "GPFileEntry.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// Formats of the local ledger ("liveupdate.ini"), the download journal ("processing.liv")
// and the server's file list. Pure functions over bytes and text.
namespace FileLines {

// Qt's classic byte-to-text conversion: Latin-1, ending at the first zero byte.
QString BytesToText(const QByteArray& bytes);
// Text to Latin-1 bytes, "?" for every character outside Latin-1.
QByteArray TextToBytes(const QString& text);

// "column1;column2;column3;path;stamp\r\n"
QByteArray FormatLedgerLine(const GPFileEntry& entry);
// "path;stamp\r\n"
QByteArray FormatJournalLine(const QString& path, const QString& stamp);

// One line as read (line end included or not); false when it is not an entry.
bool ParseLedgerLine(const QByteArray& line, GPFileEntry* entry);
// The journal's path field is joined under journalFolder ("download_temp").
bool ParseJournalLine(const QByteArray& line, const QString& journalFolder, GPFileEntry* entry);
// One line of the server list after trimming; false unless it has exactly 7 fields.
bool ParseFileListLine(const QString& line, GPFileEntry* entry);

// Whole documents, line by line.
QVector<GPFileEntry> ParseLedger(const QByteArray& content);
QVector<GPFileEntry> ParseJournal(const QByteArray& content, const QString& journalFolder);
// The server list, read as a text stream: the system's 8-bit encoding unless a
// byte-order mark selects Unicode.
QVector<GPFileEntry> ParseFileList(const QByteArray& body);
// One server-list line (no line end) for the publisher.
QString FormatFileListLine(const GPFileEntry& entry);

} // namespace FileLines
