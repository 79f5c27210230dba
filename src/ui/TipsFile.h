// The tips file "ToolTips.txt", which the tester writes for itself at every start from its
// resources: one tip per line; lines beginning with a space, a tab, a line end or ";" are
// comments.
#pragma once

#include <QString>

namespace corvane::ui {

inline const QString kTipsFileName = QStringLiteral("ToolTips.txt");

// Writes the tips beside the executable, or into the user's data folder when the program's
// folder is empty (an installed prefix, which is not the user's to write) or cannot be written;
// returns the path written, or an empty text when neither worked (start-up goes on either way).
QString WriteTipsFile(const QString& programFolder);

// Where the tip dialog reads the tips: the file last written by WriteTipsFile in this run,
// else "ToolTips.txt" in the program's folder.
QString TipsFilePath();

// For tests: read the tips from this file.
void SetTipsFilePath(const QString& path);

// The tips the program carries, as its resource holds them.
QByteArray BuiltInTips();

}  // namespace corvane::ui
