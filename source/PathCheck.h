#pragma once

#include <QString>

// A path from the server's file list names a file below the application folder only when it
// is relative, carries no drive or scheme prefix, no ".." segment and no control character,
// and ends in a file name (not in a separator or ".").
bool IsSafeRelativePath(const QString& path);
