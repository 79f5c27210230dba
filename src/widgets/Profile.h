// The user's profile: the tester's settings file (INI) in the user's configuration folder, named
// after the application.
#pragma once

#include <QCoreApplication>
#include <QSettings>

namespace corvane::ui {

inline QSettings UserProfile() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::applicationName());
}

}  // namespace corvane::ui
