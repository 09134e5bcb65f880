// The core's loop on the Qt thread: order of posted tasks from any thread, one-shot and repeating
// timers (also cancelled from inside themselves), and tasks still queued when the loop goes.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <thread>
#include <vector>

#include "widgets/qt_event_loop.h"

using murvik::ui::QtEventLoop;

namespace {
// Runs the Qt loop in 10 ms slices until pred holds or ms pass; returns pred's final value, so a
// success at the deadline still counts.
template <class Pred>
bool Spin(Pred pred, int ms = 5000) {
  QElapsedTimer t;
  t.start();
  while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return pred();
}
}  // namespace

class QtEventLoopTest : public QObject {
  Q_OBJECT
 private slots:
  void PostsRunInOrderOnTheLoopThread() {
    QtEventLoop loop;
    std::vector<int> seen;
    std::atomic<bool> allOnLoop{true};
    // All 100 posts come from another thread; seen is written only by the posted tasks, and
    // allOnLoop records whether each ran on the loop thread.
    std::thread worker([&] {
      for (int i = 0; i < 100; ++i)
        loop.Post([&, i] {
          allOnLoop = allOnLoop && loop.IsLoopThread();
          seen.push_back(i);
        });
    });
    worker.join();
    bool workerIsLoop = true;
    // A fresh thread shows IsLoopThread is false away from the loop thread.
    std::thread([&] { workerIsLoop = loop.IsLoopThread(); }).join();
    QVERIFY(!workerIsLoop);
    QVERIFY(Spin([&] { return seen.size() == 100; }));
    // Posts from one thread run in the order they were posted.
    for (int i = 0; i < 100; ++i) QCOMPARE(seen[static_cast<std::size_t>(i)], i);
    QVERIFY(allOnLoop);
  }

  void TimersFireRepeatOrOnceAndMayCancelThemselves() {
    QtEventLoop loop;
    int once = 0, repeats = 0, selfCancelled = 0;
    // The false third argument makes this timer fire once.
    loop.AddTimer(
        10, [&] { ++once; }, false);
    loop.AddTimer(10, [&] { ++repeats; });
    // The id is declared first so the lambda, capturing by reference, sees the value AddTimer
    // returns.
    murvik::platform::EventLoop::TimerId self = 0;
    self = loop.AddTimer(10, [&] {
      ++selfCancelled;
      loop.CancelTimer(self);
    });
    // By five repeats the one-shot has fired once, and the self-cancelling timer did not fire
    // after its first run.
    QVERIFY(Spin([&] { return repeats >= 5; }));
    QCOMPARE(once, 1);
    QCOMPARE(selfCancelled, 1);
  }

  void NowAdvancesWithTheClock() {
    QtEventLoop loop;
    const std::uint32_t start = loop.Now();
    QTest::qWait(50);
    const std::uint32_t elapsed = murvik::platform::TickDiff(loop.Now(), start);
    // The 45 ms floor allows for timer coarseness; the 5000 ceiling catches a wrong TickDiff
    // result.
    QVERIFY(elapsed >= 45 && elapsed < 5000);
  }

  void QueuedTasksDieWithTheLoop() {
    int ran = 0;
    {
      QtEventLoop loop;
      // The loop is destroyed before any event processing, so its posted task never runs.
      loop.Post([&] { ++ran; });
    }
    QCoreApplication::processEvents();
    QCOMPARE(ran, 0);
  }
};

QTEST_MAIN(QtEventLoopTest)
#include "qt_event_loop_test.moc"
