#include "ui/shell/splash_form.h"

#include <QBitmap>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QRegion>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/base/xlog.h"
#include "ui/shell/agreement_form.h"
#include "ui/shell/progress_dialog.h"
#include "ui/widgets/dialog_hook.h"
#include "ui/widgets/slot_guard.h"
#include "ui/widgets/ui_text.h"
#include "ui/widgets/window_room.h"

static void InitSplashResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(splash);
        return true;
    }();
    (void)done;
}

const QString SplashProductVersion = QStringLiteral("1.8.7");
const QString SplashFileVersion = QStringLiteral("1.8.7.17");
const QString SplashVersionComments;

namespace {

const int SplashSize = 600;
// The step text's line: under the progress bar (at 370, 16 high) and the
// busy wheel (at 370, 30 high), at the left edge of the release.
const int StepTextLeft = 107;
const int StepTextTop = 370 + 30 + 4;
const int TimerInterval = 3000;

QLabel* WhiteLabel(QWidget* parent, const QString& name, const QString& text, int x, int y)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QPushButton* Button(QWidget* parent, const QString& name, const QString& text, const QString& hint, int x, int y)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setToolTip(hint);
    button->setGeometry(x, y, 75, 25);
    return button;
}

}  // namespace

// ----- TCircularProgress -------------------------------------------------------

TCircularProgress::TCircularProgress(QWidget* parent) : QWidget(parent) {}

void TCircularProgress::SetPosition(int value)
{
    position = ((value % 12) + 12) % 12;
    update();
}

void TCircularProgress::Step() { SetPosition(position == 11 ? 0 : position + 1); }

void TCircularProgress::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    const double outer = std::min(width(), height()) / 2.0 - 1;
    const double inner = outer * 0.45;
    for (int i = 0; i < 12; ++i) {
        const double angle = (i * 30 - 90) * M_PI / 180.0;
        const QPointF from = centre + QPointF(std::cos(angle) * inner, std::sin(angle) * inner);
        const QPointF to = centre + QPointF(std::cos(angle) * outer, std::sin(angle) * outer);
        const int behind = (position - i + 12) % 12;
        QColor colour = Qt::white;
        colour.setAlpha(behind == 0 ? 255 : std::max(40, 200 - behind * 20));
        p.setPen(QPen(colour, 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(from, to);
    }
}

// ----- TSplashForm ---------------------------------------------------------------

TSplashForm::TSplashForm(QWidget* owner, bool about_mode) : TModalForm(owner), about_mode(about_mode)
{
    InitSplashResources();
    setObjectName(QStringLiteral("SplashForm"));
    Qt::WindowFlags flags = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    flags |= about_mode ? Qt::Dialog : Qt::SplashScreen;
    setWindowFlags(flags);
    // The about box stands in the screen's centre, as the splash does; the
    // windows' placement puts it there before it first shows.
    if (about_mode)
        CentreOnScreen(this);
    if (!about_mode) {
        setAttribute(Qt::WA_DeleteOnClose);
        // The splash stays on top: the boxes of start-up would open under it.
        MakeWayForDialogs(this);
    }
    // The picture's size where the screen has room for it, smaller where not
    // (a small or scaled screen): everything on it keeps its place on it.
    const QSize room = WindowRoom(this);
    shrink = std::min(1.0, double(std::min(room.width(), room.height())) / SplashSize);
    const auto at = [this](int design) { return int(std::lround(design * shrink)); };
    setFixedSize(at(SplashSize), at(SplashSize));
    setWindowTitle(FormatApplicationCaption());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);

    QPixmap picture(QStringLiteral(":/splash/splash.png"));
    if (!picture.isNull() && shrink != 1.0)
        picture = picture.scaled(picture.size() * shrink, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The window takes the outline of the picture (where the platform can
    // shape windows; offscreen it stays square and black).
    if (!picture.isNull() && QGuiApplication::platformName() != QLatin1String("offscreen"))
        setMask(picture.mask());
    // The window also keeps its shape as a property, where the platform
    // cannot shape it too, so that what lies outside the picture can be found.
    if (!picture.isNull()) setProperty("fitShape", QRegion(picture.mask()));

    lblRelease = WhiteLabel(this, QStringLiteral("lblRelease"), QString(), at(107), at(291));
    lblRelease->resize(at(300), std::max(18, lblRelease->fontMetrics().height()));
    lblEdition = WhiteLabel(this, QStringLiteral("lblEdition"), QStringLiteral("Orlane Edition"), at(400), at(381));
    // The step text has a line of its own under the progress bar and the
    // busy wheel, as wide as the picture has room for at that height, so
    // that every step shows whole at any font (on a second line where one
    // is not enough).
    lblProgressMainOp = WhiteLabel(this, QStringLiteral("lblProgressMainOp"), QString(), at(StepTextLeft), at(StepTextTop));
    lblProgressMainOp->setWordWrap(true);
    lblProgressMainOp->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblProgressMainOp->setGeometry(at(StepTextLeft), at(StepTextTop), at(SplashSize - 2 * StepTextLeft),
                                   2 * lblProgressMainOp->fontMetrics().lineSpacing());
    lblProgressMainOp->hide();
    // Start-up tells each step as it begins; until then the splash says no
    // more than that the program starts.
    SetStepText(QStringLiteral("Starting..."));

    pbarMainOp = new QProgressBar(this);
    pbarMainOp->setObjectName(QStringLiteral("pbarMainOp"));
    pbarMainOp->setGeometry(at(211), at(370), at(134), 16);
    pbarMainOp->setRange(0, 100);
    pbarMainOp->setValue(0);
    pbarMainOp->setTextVisible(false);
    pbarMainOp->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid white; background: black; }"
        "QProgressBar::chunk { background: white; }"));
    pbarMainOp->hide();

    prbAsync = new TCircularProgress(this);
    prbAsync->setObjectName(QStringLiteral("prbAsync"));
    prbAsync->setGeometry(at(234), at(370), 30, 30);
    prbAsync->hide();

    btLegal = Button(this, QStringLiteral("btLegal"), QStringLiteral("Legal..."),
                     QStringLiteral("Display End-User license agreement"), at(135), at(370));
    btClose = Button(this, QStringLiteral("btClose"), QStringLiteral("Close"), QStringLiteral("Close"), at(226), at(370));
    btClose->setDefault(true);
    SetButtonResult(btClose, mrOk);
    connect(btLegal, &QPushButton::clicked, this, Guarded(this, [this] { btLegalClick(); }));

    lblNotice = new QLabel(QStringLiteral("Copyright \u00A9 the Sorbelbench developers. All rights reserved."), this);
    lblNotice->setObjectName(QStringLiteral("lblNotice"));
    QPalette grey = lblNotice->palette();
    grey.setColor(QPalette::WindowText, QColor(160, 160, 160));
    lblNotice->setPalette(grey);
    // Wrapped inside the round picture, centred under the buttons.
    lblNotice->setWordWrap(true);
    lblNotice->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblNotice->setGeometry(at(130), at(472), at(SplashSize - 2 * 130), 0);
    lblNotice->resize(lblNotice->width(), lblNotice->heightForWidth(lblNotice->width()));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(TimerInterval);
    connect(Timer1, &QTimer::timeout, this, Guarded(this, [this] { Timer1Timer(); }));

    FormCreate();
}

TSplashForm::~TSplashForm() = default;

void TSplashForm::FormCreate()
{
    lblProgressMainOp->setVisible(!about_mode);
    // The bar shows once a step reports how far it is.
    pbarMainOp->hide();
    btLegal->setVisible(about_mode);
    btClose->setVisible(about_mode);
    // The timer runs from the moment the splash is shown (FormShow).
    Timer1->stop();
}

void TSplashForm::FormShow()
{
    if (!about_mode) {
        Timer1->start(TimerInterval);
        TXLog::Instance()->Stream() << L"Splash: Starting Timer\n";
        IncrementCounter();
    }
    if (QFile::exists(QCoreApplication::applicationFilePath())) {
        lblEdition->setText(SplashVersionComments);
        lblEdition->adjustSize();
        lblEdition->setVisible(!SplashVersionComments.isEmpty());
        lblRelease->setText(QStringLiteral("Release ") + SplashProductVersion);
    } else {
        lblRelease->setText(QString());
    }
}

void TSplashForm::SetStepText(const QString& text)
{
    step_text = text;
    lblProgressMainOp->setText(text);
    lblProgressMainOp->setToolTip(text);
    // As high as the text takes at the line's width (the font may have
    // changed since the form was made).
    lblProgressMainOp->resize(lblProgressMainOp->width(), lblProgressMainOp->heightForWidth(lblProgressMainOp->width()));
}

void TSplashForm::IncrementCounter()
{
    ++counter;
    TXLog::Instance()->Stream() << L"Splash: (+) Counter increased. New value = " << counter << L"\n";
}

void TSplashForm::DecrementCounter()
{
    --counter;
    TXLog::Instance()->Stream() << L"Splash: (-) Counter decreased. New value = " << counter << L"\n";
    if (counter <= 0 && !closing) {
        closing = true;
        TXLog::Instance()->Stream() << L"Splash: Closing form \n";
        close();
    }
}

void TSplashForm::Timer1Timer()
{
    TXLog::Instance()->Stream() << L"Splash: Timer event\n";
    Timer1->stop();
    DecrementCounter();
}

void TSplashForm::btLegalClick()
{
    ShowEULA(this);
}

void TSplashForm::showEvent(QShowEvent* event)
{
    TModalForm::showEvent(event);
    if (event->spontaneous() || shown_once)
        return;
    shown_once = true;
    if (!about_mode)
        if (QScreen* screen = this->screen())
            move(screen->geometry().center() - rect().center());
    GuardSlot(this, [this] { FormShow(); });
}

void TSplashForm::closeEvent(QCloseEvent* event)
{
    if (about_mode) {
        TModalForm::closeEvent(event);
        return;
    }
    // The splash just closes; WA_DeleteOnClose frees it.
    Timer1->stop();
    event->accept();
}

void TSplashForm::keyPressEvent(QKeyEvent* event)
{
    // Only the counter closes the splash; Escape and Enter close the about box.
    if (!about_mode) {
        event->accept();
        return;
    }
    TModalForm::keyPressEvent(event);
}

void TSplashForm::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    static const QPixmap picture(QStringLiteral(":/splash/splash.png"));
    if (picture.isNull()) return;
    // At the window's scale (smaller on a small screen).
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(QRect(QPoint(0, 0), picture.size() * shrink), picture);
}

// ----- TSplashFormProgressIndicator ----------------------------------------------

TSplashFormProgressIndicator::TSplashFormProgressIndicator(TSplashForm* form) : form(form) {}

TSplashFormProgressIndicator::~TSplashFormProgressIndicator() = default;

void TSplashFormProgressIndicator::StartTask(const std::wstring& name)
{
    // A task inside the open one; a task after it (start-up's tasks follow
    // one another) is recorded in its place.
    if (task_open) {
        suppress = true;
        return;
    }
    task_name = name;
    suppress = false;
    task_open = true;
    StartUpGoesOn();
    if (form) {
        form->lblProgressMainOp->show();
        form->pbarMainOp->hide();
        form->pbarMainOp->setValue(0);
        form->IncrementCounter();
    }
}

void TSplashFormProgressIndicator::EndTask(const std::wstring& name)
{
    if (name != task_name) {
        suppress = false;
        return;
    }
    // Only the first end of the recorded task gives its share of the counter
    // back; a repeated one would close the splash before its time.
    if (!task_open)
        return;
    task_open = false;
    if (form)
        form->DecrementCounter();
}

void TSplashFormProgressIndicator::StartUpGoesOn()
{
    // A box of start-up hid the splash; start-up goes on after it.
    if (form)
        ReturnAfterDialogs(form);
}

void TSplashFormProgressIndicator::SetPosition(int percent)
{
    StartUpGoesOn();
    if (!suppress && percent > 0 && form) {
        if (form->pbarMainOp->isHidden())
            form->pbarMainOp->show();
        form->pbarMainOp->setValue(std::min(percent, 100));
    }
    ProcessPaintAndTimerEvents();
}

void TSplashFormProgressIndicator::SetStep(const std::wstring& text, int, int)
{
    StartUpGoesOn();
    if (form)
        form->SetStepText(QString::fromStdWString(text));
    ProcessPaintAndTimerEvents();
}

void TSplashFormProgressIndicator::StartBusy()
{
    if (!form)
        return;
    form->prbAsync->show();
    form->pbarMainOp->hide();
}

void TSplashFormProgressIndicator::EndBusy()
{
    if (!form)
        return;
    form->prbAsync->hide();
    form->pbarMainOp->show();
}

void TSplashFormProgressIndicator::BusyTick()
{
    StartUpGoesOn();
    if (form)
        form->prbAsync->Step();
    ProcessPaintAndTimerEvents();
}

TSplashFormProgressIndicator* CreateSplashProgressIndicator(TSplashForm* form)
{
    return new TSplashFormProgressIndicator(form);
}

void ShowAbout(QWidget* owner)
{
    GuardLauncher([&] {
        auto form = std::make_unique<TSplashForm>(owner, true);
        ExecModal(form.get());
    });
}
