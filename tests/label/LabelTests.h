// What the label tests share: the executable's main points the temporary folder at a private
// one, so that the tests can see every LBL file the viewer leaves behind.
#pragma once

#include <QDir>
#include <QStringList>

#include "TestRegistry.h"

namespace corvane::test {

// The LBL*.tmp files in the temporary folder.
inline QStringList LabelTempFiles() {
  return QDir(QDir::tempPath()).entryList({QStringLiteral("LBL*.tmp")}, QDir::Files);
}

}  // namespace corvane::test
