#include "label/RenderProgress.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPointer>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QTimer>

#include "widgets/Prompt.h"

namespace corvane::label {

std::optional<RenderResult> RenderWithProgress(QWidget* parent,
                                               std::shared_ptr<const RendererLibrary> library,
                                               QByteArray zpl,
                                               std::shared_ptr<const LabelTempFile> file) {
  QGuiApplication::setOverrideCursor(Qt::BusyCursor);
  const auto restoreCursor = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });

  const QFuture<RenderResult> future =
      RenderInBackground(std::move(library), std::move(zpl), std::move(file));
  QEventLoop loop;
  QFutureWatcher<RenderResult> watcher;
  QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
  watcher.setFuture(future);

  // A quick rendering shows no window at all.
  QTimer patience;
  patience.setSingleShot(true);
  QObject::connect(&patience, &QTimer::timeout, &loop, &QEventLoop::quit);
  patience.start(kProgressDelayMs);
  if (!future.isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  patience.stop();

  if (!future.isFinished()) {
    // Held by a guarded pointer: should `parent` go while the label renders, it takes the
    // window with it.
    const QPointer<QProgressDialog> progress =
        new QProgressDialog(kRenderingText, QStringLiteral("Cancel"), 0, 0, parent);
    const auto closeProgress = qScopeGuard([&progress] { delete progress.data(); });
    progress->setWindowTitle(ui::kAppTitle);
    progress->setWindowModality(Qt::ApplicationModal);
    progress->setMinimumDuration(0);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    bool cancelled = false;
    QObject::connect(progress, &QProgressDialog::canceled, &loop, [&] {
      cancelled = true;
      loop.quit();
    });
    progress->show();
    if (!future.isFinished()) loop.exec();
    // A result that comes with the Cancel is dropped like any later one.
    if (cancelled || !future.isFinished()) return std::nullopt;
  }
  return future.result();
}

}  // namespace corvane::label
