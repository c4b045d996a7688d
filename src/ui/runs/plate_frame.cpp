/*
 * Draws a plate of wells as labels over a painted plate picture and lets the user pick positions
 * on it. ShowRun and ShowQcSetup both clear the old controls, build one TWellImage per well of
 * each position from a plate layout, assign each position a state, paint the states from a fixed
 * look table and add row and column labels. Positions are 1-based for callers, while each well's
 * tag is the 0-based index into positions. Clicks on reacting wells go to imgPlateClick and
 * imgPlateDblClick, which move the selection through SelectPosition and report it through
 * TPlateClosure callbacks that fire only while their host object lives.
 */
#include "ui/runs/plate_frame.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <stdexcept>

#include "core/instruments/instrument.h"
#include "core/catalogue/plate_layout.h"
#include "core/instruments/qc_import.h"
#include "core/runs/run.h"
#include "core/runs/sample.h"
#include "core/catalogue/std_instrument.h"
#include "core/db/xdatabase.h"
#include "ui/widgets/image_list.h"

// ----- TPlateClosure ---------------------------------------------------------------

TPlateClosure::TPlateClosure(QObject* host_object, std::function<void(int)> function)
    : host(host_object), bound(host_object != nullptr && function != nullptr), call(std::move(function))
{
}

// False when either argument was null at construction, or once the host object has been destroyed,
// so a stored callback into a closed form is skipped rather than called.
TPlateClosure::operator bool() const { return bound && !host.isNull(); }

void TPlateClosure::operator()(int position) const
{
    if (*this) call(position);
}

// ----- TWellImage --------------------------------------------------------------------

TWellImage::TWellImage(TframePlate* owner_frame, int position_tag)
    : QLabel(owner_frame), frame(owner_frame), tag(position_tag)
{
}

void TWellImage::mousePressEvent(QMouseEvent* event)
{
    // Only left presses on reacting wells reach the frame; the base handler still runs afterwards.
    if (reacts && event->button() == Qt::LeftButton) frame->imgPlateClick(this);
    QLabel::mousePressEvent(event);
}

void TWellImage::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double-click follows a press that already went to imgPlateClick, so the repeated select in
    // imgPlateDblClick is a no-op for the same position.
    if (reacts && event->button() == Qt::LeftButton) frame->imgPlateDblClick(this);
    QLabel::mouseDoubleClickEvent(event);
}

// ----- states -----------------------------------------------------------------------

namespace {

// Appearance of one plate state: its tooltip, its index into the plate image list and the cursor
// shown over its wells.
struct TStateLook {
    const char* hint;
    int image;
    Qt::CursorShape cursor;
};

// Indexed by state value, so entries must stay in the order of the state constants; the four
// quarter states and the four sample-in-quarter states each sit consecutively so StatesFromQcSetup
// can add a quadrant as an offset.
const TStateLook StateLooks[TframePlate::StateCount] = {
    {"Sample", 2, Qt::PointingHandCursor},
    {"Negative control", 1, Qt::ForbiddenCursor},
    {"Empty well", 0, Qt::ForbiddenCursor},
    {"Sample from first quarter of the heating block in the Quality Control test setup", 4, Qt::PointingHandCursor},
    {"Sample from second quarter of the heating block in the Quality Control test setup", 5, Qt::PointingHandCursor},
    {"Sample from third quarter of the heating block in the Quality Control test setup", 6, Qt::PointingHandCursor},
    {"Sample from fourth quarter of the heating block in the Quality Control test setup", 7, Qt::PointingHandCursor},
    {"First quarter of the heating block in the Quality Control test setup", 8, Qt::ForbiddenCursor},
    {"Second quarter of the heating block in the Quality Control test setup", 9, Qt::ForbiddenCursor},
    {"Third quarter of the heating block in the Quality Control test setup", 10, Qt::ForbiddenCursor},
    {"Fourth quarter of the heating block in the Quality Control test setup", 11, Qt::ForbiddenCursor},
};

const TStateLook& Look(int state)
{
    // Any state outside the table, such as a bad quadrant offset, throws rather than reading past
    // the array.
    if (state < 0 || state >= TframePlate::StateCount) throw std::logic_error("Invalid plate state!");
    return StateLooks[state];
}

// Geometry: wells and labels relative to the plate picture.
constexpr int WellSize = 28;
constexpr int ColumnPitch = 31;
constexpr int RowPitch = 29;

}  // namespace

QString TframePlate::StateHint(int state) { return QString::fromLatin1(Look(state).hint); }
int TframePlate::StateImage(int state) { return Look(state).image; }
Qt::CursorShape TframePlate::StateCursor(int state) { return Look(state).cursor; }
// Every image index in the table is non-negative, so this reduces to state == psSample, the same
// test DrawStates uses to make wells react.
bool TframePlate::StateReacts(int state) { return Look(state).image >= 0 && state == psSample; }

// ----- the frame ---------------------------------------------------------------------

QPixmap TframePlate::PlateBackground()
{
    // Built once on the first call and cached; later calls return the same pixmap.
    static const QPixmap picture = [] {
        QPixmap pixmap(FrameWidth, 278);
        pixmap.fill(QColor(240, 240, 240));
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The plate outline: curved corners, the lower left corner cut off.
        auto outline = [](qreal dx, qreal dy) {
            // Inset 4 left and 2 top, leaving 8 pixels on the right and bottom so the outline
            // shifted 3 pixels for the shadow still fits inside the 278-high pixmap.
            const QRectF r(4 + dx, 2 + dy, FrameWidth - 12, 278 - 10);
            const qreal radius = 10, cut = 18;
            QPainterPath path;
            path.moveTo(r.left() + radius, r.top());
            path.lineTo(r.right() - radius, r.top());
            path.quadTo(r.right(), r.top(), r.right(), r.top() + radius);
            path.lineTo(r.right(), r.bottom() - radius);
            path.quadTo(r.right(), r.bottom(), r.right() - radius, r.bottom());
            path.lineTo(r.left() + cut, r.bottom());
            path.lineTo(r.left(), r.bottom() - cut);
            path.lineTo(r.left(), r.top() + radius);
            path.quadTo(r.left(), r.top(), r.left() + radius, r.top());
            path.closeSubpath();
            return path;
        };
        painter.fillPath(outline(3, 3), QColor(200, 200, 200));  // the light shadow
        painter.fillPath(outline(0, 0), Qt::white);
        painter.setPen(QPen(QColor(150, 150, 150), 1.5));
        painter.drawPath(outline(0, 0));
        // The raised well field.
        painter.setPen(QPen(QColor(215, 215, 215), 1));
        // Sized for 12 columns and 8 rows: 12*31+3 = 375 wide and 8*29+4 = 236 high, starting just
        // above and left of the first well at (28, 22).
        painter.drawRoundedRect(QRectF(24, 19, 12 * ColumnPitch + 3, 8 * RowPitch + 4), 4, 4);
        return pixmap;
    }();
    return picture;
}

TframePlate::TframePlate(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("plate"));
    setFixedSize(FrameWidth, FrameHeight);
    // The picture label fills the frame; wells and labels are raised above it.
    imgPlate = new QLabel(this);
    imgPlate->setObjectName(QStringLiteral("imgPlate"));
    imgPlate->setGeometry(0, 0, FrameWidth, FrameHeight);
    imgPlate->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    imgPlate->setPixmap(PlateBackground());
}

TframePlate::~TframePlate() = default;

// Positions are 1-based; at() throws std::out_of_range for 0 or anything past PositionCount().
int TframePlate::State(int position) const { return positions.at(position - 1).state; }

const std::vector<TWellImage*>& TframePlate::Wells(int position) const { return positions.at(position - 1).images; }

int TframePlate::ShownImage(int position) const
{
    const auto& images = Wells(position);
    // Reads back the index SetPicture stored, so a selected position reports HighlightImage; -1
    // when the position has no wells.
    return images.empty() ? -1 : images.front()->property("picture").toInt();
}

void TframePlate::ClearControls()
{
    // A well may be the receiver of the click that led to this reload (a
    // double-click that opened a sample whose change reloads the plate), so
    // the old controls leave at once but are deleted from the event loop.
    for (QWidget* control : controls) {
        // Stops further clicks from reaching the frame while the control waits for deletion.
        if (auto* well = qobject_cast<TWellImage*>(control)) well->SetReacts(false);
        control->hide();
        control->deleteLater();
    }
    controls.clear();
    positions.clear();
}

void TframePlate::SetPicture(TWellImage* image, int picture)
{
    image->setPixmap(ApplicationImageLists().plateImages->Pixmap(picture));
    // Stored so ShownImage can tell what is on screen without comparing pixmaps.
    image->setProperty("picture", picture);
}

void TframePlate::CreateWellImages(const TPlateLayout& layout)
{
    const int count = layout.GetSampleCount();
    // Resets every position, dropping previous images and states.
    positions.assign(count, TSampleImages{});
    const int left = imgPlate->x(), top = imgPlate->y();
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < layout.GetWellsPerSample(); ++j) {
            const int well = layout.SampleFirstWell(i + 1) + j;
            int row = 0, column = 0;
            layout.WellToRowColumn(well, row, column);
            // The tag is the 0-based position index; imgPlateClick adds 1.
            auto* image = new TWellImage(this, i);
            // Example: row 2, column 3 gives x = left + 28 + 2*31 = left + 90 and y = top + 22 +
            // 29 = top + 51, each well 28 pixels square.
            image->setGeometry(left + 28 + (column - 1) * ColumnPitch, top + 22 + (row - 1) * RowPitch, WellSize,
                               WellSize);
            image->setScaledContents(true);
            image->setVisible(true);
            image->raise();
            controls.append(image);
            positions[i].images.push_back(image);
        }
    }
}

void TframePlate::StatesFromRun(TRun& run)
{
    for (const PTSample& sample : run.samples) {
        // plate_sample_no is 1-based; positions without a sample in the run keep the state they
        // got when created.
        const int index = sample->plate_sample_no - 1;
        // A bad number throws after earlier samples have already been marked.
        if (index < 0 || index >= PositionCount()) throw std::invalid_argument("Invalid sample no");
        // PCR negative controls and extraction controls both show as negative controls.
        positions[index].state =
            (sample->flags & (sfPcrNegativeControl | sfExtractionControl)) != 0 ? psNegativeControl : psSample;
    }
}

void TframePlate::StatesFromQcSetup(const TPlateLayout& layout)
{
    for (int i = 0; i < PositionCount(); ++i)
        positions[i].state = psQcQuarter1 + layout.GetQuadrant(layout.SampleFirstWell(i + 1));
    for (const std::wstring& name : IqWells) {
        // The wide name is narrowed character by character before parsing.
        const int well = layout.ParseWellName(std::string(name.begin(), name.end()));
        const int position = layout.WellToSample(well);
        if (position < 1 || position > PositionCount()) throw std::invalid_argument("Invalid well");
        // The listed IQ wells then overwrite their position with the matching sample-in-quarter
        // state.
        positions[position - 1].state = psQcSample1 + layout.GetQuadrant(well);
    }
}

void TframePlate::DrawStates()
{
    for (TSampleImages& position : positions) {
        const TStateLook& look = Look(position.state);
        for (TWellImage* image : position.images) {
            SetPicture(image, look.image);
            image->setToolTip(QString::fromLatin1(look.hint));
            image->setCursor(look.cursor);
            // Only plain samples accept clicks; controls, empty wells and QC states do not.
            image->SetReacts(position.state == psSample);
        }
    }
}

void TframePlate::CreateLabels(int rows, int columns)
{
    QFont font = this->font();
    font.setBold(true);
    font.setPointSize(9);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    const int left = imgPlate->x(), top = imgPlate->y();
    for (int column = 1; column <= columns; ++column) {
        auto* label = new QLabel(QString::number(column), this);
        label->setFont(font);
        label->setPalette(palette);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // Column numbers sit above their wells, at the same x that CreateWellImages uses.
        label->setGeometry(left + 28 + (column - 1) * ColumnPitch, top + 9, WellSize, 14);
        label->setVisible(true);
        label->raise();
        controls.append(label);
    }
    for (int row = 1; row <= rows; ++row) {
        // Row 1 is 'A', row 2 'B', and so on.
        auto* label = new QLabel(QString(QChar('A' + row - 1)), this);
        label->setFont(font);
        label->setPalette(palette);
        label->adjustSize();
        // Row letters sit left of the wells, 8 pixels below the well's top edge.
        label->move(left + 17, top + 30 + (row - 1) * RowPitch);
        label->setVisible(true);
        label->raise();
        controls.append(label);
    }
}

void TframePlate::ShowRun(TRun& run, TPlateClosure on_select, TPlateClosure on_dbl_click)
{
    // The callbacks are replaced before the layout check, so a throw leaves the new callbacks with
    // the old wells.
    OnSelect = std::move(on_select);
    OnDblClick = std::move(on_dbl_click);
    if (!run.instrument || !run.instrument->std_instrument || !run.instrument->std_instrument->layout)
        throw std::logic_error("Invalid instrument!");
    const TPlateLayout& layout = *run.instrument->std_instrument->layout;
    ClearControls();
    // Reset before selecting, so SelectPosition does not try to restore a previous selection in
    // the just-cleared positions.
    selection = -1;
    CreateWellImages(layout);
    StatesFromRun(run);
    DrawStates();
    CreateLabels(layout.GetRows(), layout.GetColumns());
    // Highlights position 1 whatever its state and reports it through OnSelect; nothing happens on
    // a plate with no positions.
    SelectPosition(1);
}

void TframePlate::ShowQcSetup(const TInstrument& instrument)
{
    // The wells are laid out from the IQ import instrument tied to the given one, not from the
    // instrument itself.
    const PTInstrument& iq_instrument = TXDatabase::Instance()->GetIQImportInstrument(instrument);
    if (!iq_instrument || !iq_instrument->std_instrument || !iq_instrument->std_instrument->layout)
        throw std::logic_error("Cannot find IQ import instrument");
    const TPlateLayout& layout = *iq_instrument->std_instrument->layout;
    // Cleared so clicks on this display call nobody; no position is selected here.
    OnSelect = TPlateClosure();
    OnDblClick = TPlateClosure();
    ClearControls();
    selection = -1;
    CreateWellImages(layout);
    StatesFromQcSetup(layout);
    DrawStates();
    CreateLabels(layout.GetRows(), layout.GetColumns());
}

void TframePlate::SelectPosition(int position)
{
    // -1 clears the selection; other out-of-range values are ignored without a callback.
    if (position != -1 && (position < 1 || position > PositionCount())) return;  // not on this plate
    if (selection != -1) {
        // Reselecting the current position changes nothing and does not call OnSelect again.
        if (selection == position) return;
        const TSampleImages& previous = positions[selection - 1];
        for (TWellImage* image : previous.images) {
            SetPicture(image, Look(previous.state).image);
            // repaint draws at once instead of waiting for the next paint event.
            image->repaint();
        }
    }
    if (position != -1) {
        for (TWellImage* image : positions[position - 1].images) {
            SetPicture(image, HighlightImage);
            image->repaint();
        }
    }
    selection = position;
    // OnSelect receives the 1-based position; clearing the selection reports nothing.
    if (selection != -1 && OnSelect) OnSelect(selection);
}

void TframePlate::imgPlateClick(TWellImage* sender)
{
    const int p = sender->Tag();
    if (p < 0 || p >= PositionCount()) return;
    // Only sample positions become selected, and clicking the selected one again does not refire
    // OnSelect.
    if (p + 1 != selection && positions[p].state == psSample) SelectPosition(p + 1);
}

void TframePlate::imgPlateDblClick(TWellImage* sender)
{
    imgPlateClick(sender);
    // OnDblClick receives the selection after the click step, which is the clicked position when
    // that position is a sample.
    if (OnDblClick) OnDblClick(selection);
}
