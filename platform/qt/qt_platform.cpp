#include "platform/qt/qt_platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/qt/qt_port.h"
#include "platform/window_timer.h"

namespace platform::qt {
namespace {

// A window timer on a single-shot precise QTimer. Each tick re-arms the timer
// before the handler runs, so a handler that pauses (and pumps) sees its own
// timer tick again inside the pause, and there is never more than one tick of
// a timer pending. Interval 0 keeps the timer silent, as a stopped one.
class QtTimer : public WindowTimer {
 public:
  QtTimer() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
  }

 private:
  void Arm(std::uint32_t ms) override { timer_.start(static_cast<int>(std::min<std::uint32_t>(ms, 0x7fffffff))); }
  void Disarm() override { timer_.stop(); }
  void Tick() {
    Restart();
    Fire();
  }

  QTimer timer_;
};

// Pauses in progress, innermost last; RequestQuit ends them all.
std::vector<QEventLoop*>& DelayLoops() {
  static std::vector<QEventLoop*> loops;
  return loops;
}

}  // namespace

QtPlatform::QtPlatform(std::string appDir) : appDir_(std::move(appDir)), context_(std::make_unique<QObject>()) {}

QtPlatform::~QtPlatform() = default;

Tick QtPlatform::TickCount() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<Tick>(static_cast<std::uint64_t>(ms));
}

TDateTime QtPlatform::Now() {
  const QDateTime now = QDateTime::currentDateTime();
  const QDate d = now.date();
  const QTime t = now.time();
  DateTimeParts p;
  p.year = d.year();
  p.month = d.month();
  p.day = d.day();
  p.hour = t.hour();
  p.minute = t.minute();
  p.second = t.second();
  p.msec = t.msec();
  return EncodeDateTime(p);
}

std::unique_ptr<Timer> QtPlatform::CreateTimer() { return std::make_unique<QtTimer>(); }

std::unique_ptr<Port> QtPlatform::CreatePort() { return std::make_unique<QtPort>(); }

void QtPlatform::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

bool QtPlatform::DelayWithMessages(std::uint32_t ms) {
  if (quit_) return false;
  QEventLoop loop;
  QTimer own;
  own.setTimerType(Qt::PreciseTimer);
  own.setSingleShot(true);
  bool ticked = false;
  QObject::connect(&own, &QTimer::timeout, &loop, [&] {
    ticked = true;
    loop.quit();
  });
  auto& loops = DelayLoops();
  loops.push_back(&loop);
  own.start(static_cast<int>(std::min<std::uint32_t>(ms, 0x7fffffff)));
  loop.exec();
  std::erase(loops, &loop);
  return ticked && !quit_;
}

void QtPlatform::Sleep(std::uint32_t ms) { QThread::msleep(ms); }

namespace {

// Ends the program's main loop once it is the innermost one: a quit that a
// pause would take in its stead is retried until the pauses are gone.
void QuitWhenOuterLoopRuns() {
  if (DelayLoops().empty() && QThread::currentThread()->loopLevel() > 0) {
    QCoreApplication::exit(0);
    return;
  }
  QTimer::singleShot(1, QCoreApplication::instance(), [] { QuitWhenOuterLoopRuns(); });
}

}  // namespace

void QtPlatform::RequestQuit() {
  if (quit_) return;
  quit_ = true;
  for (QEventLoop* loop : DelayLoops()) loop->quit();
  if (QCoreApplication::instance()) QTimer::singleShot(0, QCoreApplication::instance(), [] { QuitWhenOuterLoopRuns(); });
}

bool QtPlatform::QuitRequested() const { return quit_; }

std::string QtPlatform::AppDir() const {
  if (!appDir_.empty()) return appDir_;
  return QCoreApplication::applicationDirPath().toStdString();
}

void QtPlatform::Post(std::function<void()> fn) {
  QMetaObject::invokeMethod(context_.get(), std::move(fn), Qt::QueuedConnection);
}

}  // namespace platform::qt
