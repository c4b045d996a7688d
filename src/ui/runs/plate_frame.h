#pragma once
// The plate frame: one PCR plate drawn as a background picture of an empty
// plate with one small picture per well laid over it, and row letters and
// column numbers around it. Wells are grouped into sample positions as the
// plate layout says (one, two or four wells per position). Every position
// has a plate state (0 to 10) that decides the picture, hint and cursor of
// its wells and whether they react to the mouse. One position at a time is
// highlighted; a click on a sample position highlights it and reports it to
// the host, a double-click also asks the host to open it.
//
// The frame is loaded from a run (sample, negative-control and empty
// positions) or from an instrument's quality-control test setup (the four
// quarters of the heating block and the sixteen quality-control wells).
#include <QFrame>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

class TInstrument;
class TPlateLayout;
class TRun;
class TframePlate;

// A closure that the frame calls with a 1-based position. It is bound to a
// host object and is called only while that host lives: a closure whose host
// is gone counts as empty, so nothing is ever called on a destroyed window.
class TPlateClosure {
public:
    TPlateClosure() = default;
    TPlateClosure(QObject* host, std::function<void(int)> call);
    template <class T>
    TPlateClosure(T* host, void (T::*method)(int))
        : TPlateClosure(host, [host, method](int position) { (host->*method)(position); })
    {
    }
    // True when the closure was set and its host still lives.
    explicit operator bool() const;
    // Calls the closure when it is set and its host lives; else nothing.
    void operator()(int position) const;
    QObject* Host() const { return host.data(); }

private:
    QPointer<QObject> host;
    bool bound = false;  // set with a host (an unbound closure stays empty)
    std::function<void(int)> call;
};

// One well picture: 28 x 28 pixels, its position index (0-based) in Tag.
// Only wells of state-0 positions react to clicks and double-clicks.
class TWellImage : public QLabel {
    Q_OBJECT
public:
    TWellImage(TframePlate* frame, int tag);
    int Tag() const { return tag; }
    bool Reacts() const { return reacts; }
    void SetReacts(bool value) { reacts = value; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    TframePlate* frame;
    int tag;
    bool reacts = false;
};

// One sample position: its well pictures (owned by the frame) and its state.
struct TSampleImages {
    std::vector<TWellImage*> images;
    int state = 2;
};

class TframePlate : public QFrame {
    Q_OBJECT
public:
    // The frame's size in pixels.
    static constexpr int FrameWidth = 422;
    static constexpr int FrameHeight = 276;
    // The plate states.
    enum : int {
        psSample = 0,
        psNegativeControl = 1,
        psEmpty = 2,
        psQcSample1 = 3,  // 3..6: quality-control wells of quarters 1..4
        psQcQuarter1 = 7  // 7..10: other wells of quarters 1..4
    };
    static constexpr int StateCount = 11;
    // The picture of plateImages that marks the highlighted position.
    static constexpr int HighlightImage = 3;

    explicit TframePlate(QWidget* parent = nullptr);
    ~TframePlate() override;

    // The hint, picture index of plateImages and cursor of a state;
    // std::logic_error "Invalid plate state!" outside 0..10.
    static QString StateHint(int state);
    static int StateImage(int state);
    static Qt::CursorShape StateCursor(int state);
    // Whether wells of the state react to click and double-click (state 0).
    static bool StateReacts(int state);

    // Loads the run's sample positions: the closures are stored, the wells
    // of the plate layout of the run instrument's standard instrument are
    // built, states set from the run's samples (1 for a control sample, 0
    // for another, 2 where the run has no sample), then position 1 is
    // highlighted and reported through on_select.
    void ShowRun(TRun& run, TPlateClosure on_select, TPlateClosure on_dbl_click);
    // Loads the quality-control test setup of the instrument's model: both
    // closures emptied; nothing highlighted. Failures of the database look-up
    // ("Cannot find IQ import instrument") propagate.
    void ShowQcSetup(const TInstrument& instrument);
    // Moves the highlight to a 1-based position, or removes it with -1;
    // reports the new position through OnSelect unless it was already
    // highlighted or is -1.
    void SelectPosition(int position);

    // Handlers of the wells of state-0 positions.
    void imgPlateClick(TWellImage* sender);
    void imgPlateDblClick(TWellImage* sender);

    // What the frame shows (for its hosts and tests).
    int Selection() const { return selection; }
    int PositionCount() const { return static_cast<int>(positions.size()); }
    // State of a 1-based position; std::out_of_range outside the plate.
    int State(int position) const;
    // Well pictures of a 1-based position, in well order.
    const std::vector<TWellImage*>& Wells(int position) const;
    // The picture index each well of a 1-based position shows now.
    int ShownImage(int position) const;
    // Every well picture and label the last load made.
    const QList<QWidget*>& Controls() const { return controls; }
    QLabel* imgPlate = nullptr;

    TPlateClosure OnSelect;
    TPlateClosure OnDblClick;

    // Our own picture of an empty plate, 422 x 278 pixels.
    static QPixmap PlateBackground();

private:
    void ClearControls();
    void CreateWellImages(const TPlateLayout& layout);
    void StatesFromRun(TRun& run);
    void StatesFromQcSetup(const TPlateLayout& layout);
    void DrawStates();
    void CreateLabels(int rows, int columns);
    void SetPicture(TWellImage* image, int picture);

    std::vector<TSampleImages> positions;
    QList<QWidget*> controls;
    int selection = -1;
};
