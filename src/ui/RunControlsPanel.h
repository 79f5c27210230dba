// The settings and run controls of the main window: host, port, iterations and user count,
// Prefix CONNECT and Suffix DISCONNECT, Send, Abort and Connect, the progress bar and the status
// line (for a run that its time ends, the time gone and the time left); and the run settings
// kept in the profile or set from the Options menu (time limits,
// I/O threads, rampup, the load profile, which is kept beside the request file).
#pragma once

#include <QObject>
#include <QTimer>
#include <optional>

#include "engine/RunSettings.h"
#include "widgets/Prompt.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace corvane {
class RunSession;
}

namespace corvane::ui {

class DialogUnits;
class UpDownControl;
class WindowGrowth;

// The keys that Send and Abort answer to, named in their tooltips.
inline const QString kSendShortcut = QStringLiteral("F5");
inline const QString kAbortShortcut = QStringLiteral("Shift+F5");

class RunControlsPanel : public QObject {
  Q_OBJECT
 public:
  // Creates the controls on `dialog`, placed in its dialog units; the progress bar takes the
  // extra height's `queueShare` as its offset when the window grows.
  RunControlsPanel(QWidget& dialog, const DialogUnits& du, WindowGrowth& growth, PromptSeam& prompt,
                   RunSession& session, double queueShare);

  QPushButton* sendButton() const { return send_; }
  QPushButton* abortButton() const { return abort_; }

  // The settings fields read back and validated; nothing (after a message naming the field)
  // when one is out of range.
  std::optional<RunSettings> readSettings();
  void usePort(int port);

  // Shows the run's state: what is enabled, the Connect caption, the busy cursor, the status
  // line and the progress bar. A run that its time ends (a duration, an arrival schedule) makes
  // its rows as it goes: its progress is its time, and the status line says how much is left,
  // both kept up to date while it goes on, whether or not answers come.
  void showRun();
  // Send needs a request in the queue, and the run controls free.
  void setQueueCount(int count);
  // The busy cursor goes, whatever the run was doing (the window is closing).
  void release();

  // Asks for the connect and exchange time limits of runs and keeps them in the profile.
  void OnTimeLimits();
  // Asks for the number of event-loop threads that carry a run's users (0: one per core), for
  // the runs that start from now on, and keeps it in the profile.
  void OnIoThreads();
  // The rampup settings; the window's title says the mode.
  void OnRampupSettings();
  // The load profile of the runs that start from now on.
  void OnLoadProfile();
  // The load profile kept beside a request file (FILE.load): written when the queue is saved to
  // `requestFile`, read when the queue is loaded from it. What goes wrong is said through the
  // prompt; a file that cannot be read leaves the profile as it was, and so does no file.
  void saveLoadProfileBeside(const QString& requestFile);
  void readLoadProfileBeside(const QString& requestFile);

 signals:
  void sendRequested();
  void abortRequested();
  void connectRequested();
  // Rampup mode was switched on or off.
  void modeChanged();

 private:
  void enableSettings(bool on);
  void enableRunControls(bool on);
  void updateSendState();
  void updateProgress();
  // The run's status line, with the time left of a run that its time ends.
  QString statusLine() const;
  void setBusy(bool busy);

  QWidget& dialog_;
  PromptSeam& prompt_;
  RunSession& session_;
  QLineEdit* host_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* iterations_ = nullptr;
  QLineEdit* userCount_ = nullptr;
  UpDownControl* iterationsSpin_ = nullptr;
  UpDownControl* userCountSpin_ = nullptr;
  QCheckBox* prefixConnect_ = nullptr;
  QCheckBox* suffixDisconnect_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* abort_ = nullptr;
  QPushButton* connect_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* status_ = nullptr;
  int queueCount_ = 0;
  bool runControlsOn_ = true;
  long progressTotal_ = 0;
  int connectTimeoutMs_ = 0;  // 0: wait as long as it takes
  int exchangeTimeoutMs_ = 0;
  bool busy_ = false;
  QTimer clock_;  // ticks while a run that its time ends goes on
};

}  // namespace corvane::ui
