/*
 * Runs a window's pipe-reading step under conditions a user would create, and checks what it did.
 * RunSilentRead installs the program's message pump and starts a 10 ms ticker and three
 * single-shot timers, all on the stack. It then calls the step, which blocks in the read while
 * those timers fire inside it. Their lambdas capture locals by reference, so everything they touch
 * must outlive the step call. CheckWizardPipeWaits uses it twice on a wizard: first a read that
 * the writer's closing ends, with queued clicks that must not act, then a read that a queued
 * Cancel ends.
 */
#include "ui/support/silent_read.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "core/platform/message_pump.h"
#include "core/support/machine_stall.h"
#include "core/support/named_pipe.h"
#include "ui/shell/progress_dialog.h"
#include "ui/support/paint_counter.h"
#include "ui/support/queued_input.h"
#include "ui/support/ui_test_support.h"
#include "ui/widgets/wizard.h"

TSilentRead RunSilentRead(QWidget* form, TSilentPipe& pipe, const std::function<void()>& step,
                          const std::function<void()>& meanwhile, const std::function<void()>& end)
{
    TSilentRead seen;
    // Measures the machine's own stalls over the whole run, so EndedWithin can allow for them. It
    // is read only once the step has returned.
    const TMachineStall machine;
    // Outside the waits the program's own pump runs, as it does in the
    // program: it leaves input in the queue.
    SetProcessMessagesHook(&ProcessPaintAndTimerEvents);
    // Counts the form's paints. The ticker's update() every 10 ms gives the window something to
    // paint, so a read that keeps events from running shows low tick and paint counts.
    TPaintCounter paints(form);
    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        form->update();
    });
    ticker.start();
    QElapsedTimer clock;
    clock.start();
    QTimer during;
    during.setSingleShot(true);
    QObject::connect(&during, &QTimer::timeout, [&] {
        if (meanwhile) meanwhile();
    });
    during.start(200);
    QTimer ending;
    ending.setSingleShot(true);
    QObject::connect(&ending, &QTimer::timeout, [&] {
        // On a slow disk the step's commits before the read may take longer
        // than the first half second: the wait is ended once it waits.
        if (!pipe.Opened() && clock.elapsed() < 4500) {
            ending.start(20);
            return;
        }
        // The counts and the time are taken when the wait is ended, not when the step returns, so
        // time the step runs on afterwards shows up only in Lag().
        seen.ticks = ticks;
        seen.paints = paints.count;
        seen.ended_at = clock.elapsed();
        end();
    });
    ending.start(500);
    QTimer give_up;
    give_up.setSingleShot(true);
    // Closes the writer at 5 s whatever else happened, so a read that `end` failed to end still
    // returns and the test can report it.
    QObject::connect(&give_up, &QTimer::timeout, [&] { pipe.Close(); });
    give_up.start(5000);
    // Blocks until the step returns. Every timer above fires only while the step lets events be
    // processed.
    step();
    seen.returned_at = clock.elapsed();
    seen.machine_stall_ms = machine.LongestMs();
    // Removed before returning, so code after this runs without the program's pump. Timers that
    // have not fired are destroyed with this frame and never fire.
    SetProcessMessagesHook(nullptr);
    return seen;
}

bool TSilentRead::EndedWithin(qint64 bound_ms, QString& why) const
{
    // Example: ended at 600 ms, returned at 850, stall 40, bound 300 gives Lag 250 < 340, so true.
    // A wait that was never ended leaves ended_at at -1, so that case is tested first and named in
    // `why`.
    if (ended_at >= 0 && Lag() < bound_ms + machine_stall_ms) return true;
    why = ended_at < 0 ? QStringLiteral("the wait was never ended")
                       : QStringLiteral("the step ran on for %1 ms after the wait was ended (allowed %2 ms beyond the "
                                        "machine's own longest stall of %3 ms)")
                             .arg(Lag())
                             .arg(bound_ms)
                             .arg(machine_stall_ms);
    return false;
}

QString CheckWizardPipeWaits(TWizard* wizard, QAbstractButton* back, const QString& folder,
                             const std::function<void(const QString&)>& use, TWizardPage* after_end)
{
    TFirstFailure check;
    QWidget* form = wizard->window();
    TWizardPage* data_page = wizard->ActivePage();
    // A separate top-level window whose clicks are counted, to show that input queued for another
    // window during the read is dropped as well.
    QPushButton other(QStringLiteral("Instruments"));
    int other_clicks = 0;
    QObject::connect(&other, &QPushButton::clicked, [&] { ++other_clicks; });
    other.show();
    {
        TSilentPipe pipe((folder + QStringLiteral("/silent data")).toStdString());
        use(QString::fromStdString(pipe.Path()));
        check((data_page->EnabledButtons() & wbNext) != 0, QStringLiteral("Next offered for a pipe"));
        const TSilentRead seen = RunSilentRead(
            form, pipe, [&] { wizard->Next(); },
            [&] {
                // Queued at 200 ms while the read waits: a click on Back and one on the other
                // window. The checks below expect neither to act.
                QueueClick(back);
                QueueClick(&other);
            },
            [&] { pipe.Close(); });
        check(seen.ended_at >= 0, QStringLiteral("the read ended before the writer went"));
        check(seen.ticks >= 10, QStringLiteral("%1 timer ticks while the pipe was read").arg(seen.ticks));
        check(seen.paints >= 5, QStringLiteral("%1 paints while the pipe was read").arg(seen.paints));
        check(wizard->ActivePage() == after_end, QStringLiteral("the page after the writer went: ") +
                                                     wizard->ActivePage()->objectName());
        // Gives any click still queued a chance to be delivered, so a click that was only delayed,
        // not dropped, would show as a page change or a count.
        QTest::qWait(100);
        check(wizard->ActivePage() == after_end,
              QStringLiteral("a click made during the read acted later: ") + wizard->ActivePage()->objectName());
        check(other_clicks == 0, QStringLiteral("a click on another window made during the read acted"));
        check(form->isVisible(), QStringLiteral("the wizard closed"));
    }
    // Back on the data page for a second read, this time ended by a queued Cancel rather than by
    // the writer.
    wizard->SetActivePage(data_page);
    TSilentPipe pipe((folder + QStringLiteral("/silent again")).toStdString());
    use(QString::fromStdString(pipe.Path()));
    const TSilentRead seen = RunSilentRead(form, pipe, [&] { wizard->Next(); }, nullptr,
                                           [&] { QueueClick(wizard->Button(wbCancel)); });
    QString slow;
    // Allows 300 ms after the end of the wait, plus the measured machine stall.
    const bool ended = seen.EndedWithin(300, slow);
    check(ended, QStringLiteral("after Cancel, ") + slow);
    check(wizard->ActivePage() == data_page,
          QStringLiteral("the wizard left its page: ") + wizard->ActivePage()->objectName());
    // Polls up to 25 × 20 ms = 500 ms for the wizard to close, stopping as soon as it is hidden.
    for (int i = 0; i < 25 && form->isVisible(); ++i) QTest::qWait(20);
    check(!form->isVisible(), QStringLiteral("Cancel closes the wizard"));
    return check.text;
}
