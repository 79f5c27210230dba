// The tips file "ToolTips.txt", which the tester writes from its resources when it is missing:
// one tip per line; lines beginning with a space, a tab, a line end or ";" are comments. A file
// that exists is left as it is, so that tips a user added stay and the tip dialog, which starts
// again at the first tip when the file is new, goes on where it left off.
#pragma once

#include <QString>

namespace corvane::ui {

inline const QString kTipsFileName = QStringLiteral("ToolTips.txt");

// Finds the tips file beside the executable, else in the user's data folder; when there is
// none, writes the built-in tips beside the executable, or into the data folder when the
// program's folder is empty (an installed prefix, which is not the user's to write) or cannot
// be written. Returns the path of the file in use, or an empty text when there is none and none
// could be written (start-up goes on either way).
QString EnsureTipsFile(const QString& programFolder);

// Where the tip dialog reads the tips: the file EnsureTipsFile settled on in this run, else
// "ToolTips.txt" in the program's folder.
QString TipsFilePath();

// For tests: read the tips from this file.
void SetTipsFilePath(const QString& path);

// The tips the program carries, as its resource holds them.
QByteArray BuiltInTips();

}  // namespace corvane::ui
