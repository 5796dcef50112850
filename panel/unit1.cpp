#include "unit1.h"

#include "comsetupfrm.h"
#include "desktopwatch.h"
#include "errordisplay.h"
#include "keeper.h"
#include "outputbuttons.h"
#include "statusline.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>

namespace {

constexpr QSize ClientSize(584, 486);
constexpr QSize OuterSize(592, 513);
// The room a link button's caption leaves on each side.
constexpr int CaptionMargin = 6;
// The pause between two tries of an owed off frame.
constexpr int OwedRetryMs = 500;
// The free space beside the link buttons: the status line on top, the
// window's signs below it.
constexpr QRect StatusSpace(304, 12, 265, 30);
constexpr QRect SignSpace(304, 46, 265, 63);

// The link buttons, in the order of the focus (Tab).
struct LinkButton {
    TSpeedButton *TForm1::*member;
    int number;
    QRect geometry;
    const char *caption;
    void (TForm1::*click)();
};
constexpr LinkButton LinkButtons[] = {
    {&TForm1::SpeedButton68, 68, {16, 16, 193, 25}, "Configuration de la liaison série ", &TForm1::SpeedButton68Click},
    {&TForm1::SpeedButton69, 69, {16, 48, 193, 25}, "Ouvrir le port de communication série",
     &TForm1::SpeedButton69Click},
    {&TForm1::SpeedButton70, 70, {16, 80, 193, 25}, "Fermer le port de communication série",
     &TForm1::SpeedButton70Click},
    {&TForm1::SpeedButton67, 67, {224, 16, 65, 89}, "Quitter", &TForm1::SpeedButton67Click},
};

constexpr bool linkButtonsFollowTheOutputs()
{
    bool seen[TForm1::LinkButtonCount] {};
    for (const LinkButton &link : LinkButtons) {
        const int i = link.number - panel::OutputButtonCount - 1;
        if (i < 0 || i >= TForm1::LinkButtonCount || seen[i])
            return false;
        seen[i] = true;
    }
    return std::size(LinkButtons) == TForm1::LinkButtonCount;
}
static_assert(linkButtonsFollowTheOutputs(), "the link buttons are numbered on after the output buttons");

QFont windowFont()
{
    QFont font;
    font.setFamilies({"MS Sans Serif", "Liberation Sans", "Arial", "DejaVu Sans Condensed"});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

} // namespace

// The window in steps: the window itself, the link buttons, the group
// boxes, the status line and the signs, the output buttons, the controls
// that make the state, the handlers and their wiring, its place on the
// screen, and the watches; then FormCreate.
TForm1::TForm1(QWidget *parent) : QWidget(parent)
{
    setObjectName("Form1");
    setWindowTitle("Panneau de commande 16 canaux ");
    setFixedSize(ClientSize);
    setFont(windowFont());
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    makeLinkButtons();
    makeGroups();
    makeStatusAndSigns();
    makeOutputButtons();
    findStateControls();
    wireHandlers();
    placeOnScreen();
    startWatches();
    Handler("FormCreate");
}

TSpeedButton *TForm1::makeButton(QWidget *parent, int number, QRect geometry, const QString &caption)
{
    auto *b = new TSpeedButton(parent);
    b->setObjectName(QString("SpeedButton%1").arg(number));
    b->setGeometry(geometry);
    b->setText(caption);
    m_speedButtons.at(number - 1) = b;
    return b;
}

void TForm1::makeLinkButtons()
{
    for (const LinkButton &link : LinkButtons) {
        TSpeedButton *b = makeButton(this, link.number, link.geometry, link.caption);
        this->*link.member = b;
        // A caption keeps a margin inside its button: a pixel smaller where
        // the font would fill it edge to edge.
        QFont fits = font();
        while (fits.pixelSize() > 9
               && QFontMetrics(fits).horizontalAdvance(b->text()) + 2 * CaptionMargin > b->width())
            fits.setPixelSize(fits.pixelSize() - 1);
        b->setFont(fits);
    }
}

// The four group boxes, and in the first the row labels and the rule
// between its rows.
void TForm1::makeGroups()
{
    const struct { QGroupBox **box; const char *name; int y, height; const char *caption; } groups[] = {
        {&GroupBox1, "GroupBox1", 120, 113, " Commandes ON/OFF : "},
        {&GroupBox2, "GroupBox2", 248, 65, " Commandes bistables (toggle) : "},
        {&GroupBox3, "GroupBox3", 328, 65, " Commandes momentanées : "},
        {&GroupBox4, "GroupBox4", 408, 65, " Commandes avancées : "},
    };
    for (const auto &g : groups) {
        *g.box = new QGroupBox(g.caption, this);
        (*g.box)->setObjectName(g.name);
        (*g.box)->setGeometry(8, g.y, 569, g.height);
    }
    QFont rowFont = font();
    rowFont.setBold(true);
    rowFont.setPixelSize(16);
    const auto makeLabel = [&](const char *name, QRect geometry, const char *caption) {
        auto *label = new QLabel(caption, GroupBox1);
        label->setObjectName(name);
        label->setGeometry(geometry);
        label->setFont(rowFont);
        return label;
    };
    Label1 = makeLabel("Label1", {14, 26, 26, 20}, "ON");
    Label2 = makeLabel("Label2", {11, 74, 36, 20}, "OFF");
    Panel1 = new QFrame(GroupBox1);
    Panel1->setObjectName("Panel1");
    Panel1->setGeometry(8, 56, 553, 9);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
}

// In the free space beside the link buttons: the status line, always, and
// below it the signs, each hidden until it has something to say.
void TForm1::makeStatusAndSigns()
{
    LineStatus = new QLabel(this);
    LineStatus->setObjectName("LineStatus");
    LineStatus->setGeometry(StatusSpace);
    LineStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    LineStatus->setForegroundRole(QPalette::ButtonText);
    KeeperWarning = new QLabel(this);
    KeeperWarning->setObjectName("KeeperWarning");
    KeeperWarning->setProperty("long", "Aucun gardien de ligne : si le panneau est tué pendant qu'une sortie "
                                       "momentanée est maintenue, elle peut rester allumée.");
    KeeperWarning->setProperty("short", "Aucun gardien de ligne : une sortie maintenue peut rester allumée");
    KeeperWarning->setText(KeeperWarning->property("long").toString());
    UnseenWarning = new QLabel(this);
    UnseenWarning->setObjectName("UnseenWarning");
    RefusedSign = new QLabel(this);
    RefusedSign->setObjectName("RefusedSign");
    UnansweredSign = new QLabel(this);
    UnansweredSign->setObjectName("UnansweredSign");
    for (QLabel *sign : {KeeperWarning, UnseenWarning, RefusedSign, UnansweredSign}) {
        sign->setGeometry(SignSpace);
        sign->setWordWrap(true);
        sign->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        sign->setFrameStyle(QFrame::Box | QFrame::Plain);
        sign->setMargin(4);
        // (red for a danger only: no keeper to switch a held output off)
        if (sign == KeeperWarning) {
            QPalette warning = sign->palette();
            warning.setColor(QPalette::WindowText, QColor(0xa0, 0, 0));
            sign->setPalette(warning);
        }
        sign->setForegroundRole(QPalette::WindowText); // not the window's ButtonText
        sign->hide();
        sign->installEventFilter(this); // (shown and hidden: they share the space)
    }
}

void TForm1::makeOutputButtons()
{
    const std::array<QGroupBox *, 4> groupBoxes = {GroupBox1, GroupBox2, GroupBox3, GroupBox4};
    for (const panel::OutputButton &b : panel::OutputButtons()) {
        TSpeedButton *button = makeButton(groupBoxes.at(b.group - 1), b.number, {b.x, b.y, b.width, b.height},
                                          QString::fromStdString(b.caption));
        button->setAccessibleName(QString::fromStdString(b.accessibleName));
    }
}

// The controls that make the state, by the names the panel's logic gives
// them.
void TForm1::findStateControls()
{
    for (const panel::TControlRow &row : panel::Controls) {
        const QString name = QString::fromUtf8(row.name.data(), static_cast<qsizetype>(row.name.size()));
        QWidget *widget = findChild<QWidget *>(name, Qt::FindDirectChildrenOnly);
        if (!widget)
            throw std::logic_error("no control " + name.toStdString());
        m_controls.at(panel::ControlIndex(row.control)) = widget;
    }
}

// Every handler by name (the window's own, the link buttons' clicks, the
// output events), the event wiring from their names, and the arrow keys.
void TForm1::wireHandlers()
{
    using panel::ButtonEvent;
    m_handlers.emplace("FormCreate", NamedHandler {0, ButtonEvent::Click, [this] {
                                                       FormCreate();
                                                       return true;
                                                   }});
    for (const LinkButton &link : LinkButtons)
        m_handlers.emplace("SpeedButton" + std::to_string(link.number) + "Click",
                           NamedHandler {link.number, ButtonEvent::Click, [this, handler = link.click] {
                                             (this->*handler)();
                                             return true;
                                         }});
    for (const panel::OutputEventRow &row : panel::OutputEvents())
        m_handlers.emplace(row.handler, NamedHandler {row.button, row.event, [this, row] {
                                                          const bool through = Logic.Output(row);
                                                          // (the keeper's notice stays until a press is taken again)
                                                          if (through && row.event != ButtonEvent::MouseUp)
                                                              UnansweredSign->hide();
                                                          return through;
                                                      }});
    for (const auto &[name, handler] : m_handlers)
        if (handler.button)
            wire(SpeedButton(handler.button), handler);
    for (TSpeedButton *b : m_speedButtons) {
        connect(b, &TSpeedButton::MoveAlongRow, this, [this, b](int direction) { focusAlongRow(b, direction); });
        connect(b, &TSpeedButton::MoveAcrossRows, this, [this, b](int direction) { focusAcrossRows(b, direction); });
    }
}

// Centred, and never above or left of the work area: a screen too small
// for the window at the desktop's scale keeps its title bar in reach.
void TForm1::placeOnScreen()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->availableGeometry();
        const QPoint centred = desktop.center() - QPoint(OuterSize.width() / 2, OuterSize.height() / 2);
        move(std::max(centred.x(), desktop.left()), std::max(centred.y(), desktop.top()));
    }
}

// The desktop's buses, the retry of owed off frames, and the signs of life
// the keeper's watch wants while something is held.
void TForm1::startWatches()
{
    m_desktop = new TDesktopWatch([this](panel::TDesktopEvent event) { DesktopEvent(event); }, this);
    m_owedRetry = new QTimer(this);
    m_owedRetry->setSingleShot(true);
    connect(m_owedRetry, &QTimer::timeout, this, &TForm1::settleOwed);
    m_signsOfLife = new QTimer(this);
    m_signsOfLife->setTimerType(Qt::PreciseTimer);
    m_signsOfLife->setInterval(seriallink::SignOfLifeMs);
    connect(m_signsOfLife, &QTimer::timeout, this, [this] { Logic.SignOfLife(); });
}

// Teardown, in this order (the keeper's link to the window is gone by
// then, keeperlink.h):
// 1. the desktop's buses no longer reach the form;
// 2. every held momentary channel gets its off frame while ComPort1 is
//    here, in channel order, and every button still held reports its
//    release (which sends nothing more for those channels); a failure is
//    dropped, since no box is shown from a destructor;
// 3. no button reaches the form any more;
// 4. the members go, Logic, then ComPort1, which closes the port; the
//    controls are deleted after that by ~QWidget, and whatever they report
//    reaches nobody.
TForm1::~TForm1()
{
    delete m_desktop;
    m_desktop = nullptr;
    m_tearingDown = true;
    try {
        Logic.ReleaseAll();
    } catch (...) {
    }
    for (TSpeedButton *b : m_speedButtons)
        b->releaseHeld();
    for (TSpeedButton *b : m_speedButtons)
        disconnect(b, nullptr, this, nullptr);
}

// The nearest enabled button beside `from` in its row (same parent, same
// top), if any, takes the focus, marked as after Tab.
void TForm1::focusAlongRow(TSpeedButton *from, int direction)
{
    TSpeedButton *next = nullptr;
    const auto distance = [&](const TSpeedButton *b) { return (b->x() - from->x()) * direction; };
    for (TSpeedButton *b : m_speedButtons)
        if (b->parentWidget() == from->parentWidget() && b->y() == from->y() && distance(b) > 0 && b->isEnabled()
            && b->isVisible() && (!next || distance(b) < distance(next)))
            next = b;
    if (!next)
        return;
    next->setFocus(Qt::TabFocusReason);
    setAttribute(Qt::WA_KeyboardFocusChange);
}

// The output button in the row above or below `from` (the same channel),
// if it can be used, takes the focus, marked as after Tab.
void TForm1::focusAcrossRows(TSpeedButton *from, int direction)
{
    const auto found = std::find(m_speedButtons.begin(), m_speedButtons.end(), from);
    const int number = panel::ButtonAcrossRows(static_cast<int>(found - m_speedButtons.begin()) + 1, direction);
    if (number == 0)
        return;
    TSpeedButton *next = SpeedButton(number);
    if (!next->isEnabled() || !next->isVisible())
        return;
    next->setFocus(Qt::TabFocusReason);
    setAttribute(Qt::WA_KeyboardFocusChange);
}

// The window closing lets every held channel go first, in channel order,
// before the buttons are hidden (whose releases then send nothing more).
void TForm1::closeEvent(QCloseEvent *e)
{
    ReleaseHeld();
    QWidget::closeEvent(e);
}

// The buttons let go whether the frames went or not: the inputs that held
// them are done with (spent, until they are let go), and what could not go
// is owed, tried again until it goes.
bool TForm1::ReleaseHeld(bool ending)
{
    QString problem;
    try {
        Logic.ReleaseAll();
    } catch (const std::exception &e) {
        problem = QString::fromLocal8Bit(e.what());
    } catch (...) {
        problem = UnexpectedErrorMessage;
    }
    for (TSpeedButton *b : m_speedButtons)
        b->releaseHeld();
    if (problem.isEmpty())
        return true;
    if (ending) {
        std::fprintf(stderr, "panneau16: %s\n", problem.toLocal8Bit().constData());
        return false;
    }
    settleOwedLater();
    tellOnce(problem);
    return false;
}

void TForm1::LetGoBeforeStop()
{
    if (!ReleaseHeld(true))
        settleOwedLater();
}

// One box at a time for the releases that fail: the operator is told once;
// the owed frames are tried again meanwhile (the box's own event loop runs
// the timer), and go the moment the line takes them.
void TForm1::tellOnce(const QString &problem)
{
    if (m_releaseBoxUp)
        return;
    m_releaseBoxUp = true;
    ShowErrorMessage(this, problem);
    m_releaseBoxUp = false;
}

void TForm1::settleOwedLater(int pauseMs)
{
    if (!m_owedRetry->isActive())
        m_owedRetry->start(std::max(pauseMs, OwedRetryMs));
}

// The owed off frames, tried again while any is owed; each try is brief
// (twice the frame's time on the line, and 20 ms), and the next comes a
// pause after it, three times as long as the try took at least: the window
// and the error box answer most of the time, even on a slow line, and a
// frame goes within that pause of the line taking it again.
void TForm1::settleOwed()
{
    if (!Logic.OwesRelease())
        return;
    QElapsedTimer took;
    took.start();
    try {
        Logic.ReleaseOwed();
    } catch (...) {
        settleOwedLater(static_cast<int>(3 * took.elapsed()));
        return;
    }
    applySleepLock(Logic.SleepLock(panel::TSleepLock::Drop)); // the delay was held for these
}

// What the panel's logic answers to the desktop's event, done: the held
// channels let go, then the sleep lock taken or given back.
void TForm1::DesktopEvent(panel::TDesktopEvent event)
{
    const panel::TDesktopResponse response = Logic.Interrupted(event);
    if (response.releaseHeld)
        ReleaseHeld(); // (an error box runs an event loop: a waking may come meanwhile)
    if (m_lineOpen)
        applySleepLock(Logic.SleepLock(response.lock)); // (the machine may have woken meanwhile)
    showRefusal();
}

// The keeper's watch: signs of life while they are due, and the refusal's
// sign as it stands.
void TForm1::WatchChanged()
{
    if (Logic.WantsSignsOfLife() != m_signsOfLife->isActive())
        Logic.WantsSignsOfLife() ? m_signsOfLife->start() : m_signsOfLife->stop();
    // (a keeper gone before its frames were out leaves them to us)
    if (Logic.OwesRelease())
        settleOwedLater();
    showRefusal();
}

void TForm1::ShowNoKeeper(bool shown) { KeeperWarning->setVisible(shown); }

// The keeper switched what we held off while we did not answer: the
// buttons come up (their inputs spent: a key's repeats press nothing), the
// operator is told once, here and on standard error, and the input queued
// meanwhile is let through only once the window has caught up with it.
void TForm1::WatchFired(const std::vector<int> &channels, bool owed)
{
    QString names;
    std::string line;
    for (int channel : channels) {
        names += QString(names.isEmpty() ? "S%1" : ", S%1").arg(channel);
        line += (line.empty() ? "S" : ", S") + std::to_string(channel);
    }
    if (channels.empty()) {
        names = "rien";
        line = "nothing";
    }
    UnansweredSign->setProperty("long", QString("Le panneau n'a pas répondu : le gardien de ligne a éteint %1. "
                                                 "Relâchez, puis appuyez à nouveau pour rallumer.")
                                            .arg(names));
    UnansweredSign->setProperty("short", QString("Sans réponse : %1 éteint par le gardien").arg(names));
    std::fprintf(stderr,
                 "panneau16: the panel did not answer: its line keeper switched off what was held (%s); "
                 "let go and press again to switch it on\n",
                 line.c_str());
    UnansweredSign->show();
    placeSigns();
    // (later: this comes from inside a button's press or release)
    QMetaObject::invokeMethod(
        this,
        [this, owed] {
            for (TSpeedButton *b : m_speedButtons)
                b->releaseHeld();
            if (owed)
                settleOwedLater();
            catchUp();
        },
        Qt::QueuedConnection);
    WatchChanged();
}

// Caught up with what was queued while we did not answer: once the event
// loop is about to wait again, a moment after the firing was taken in.
void TForm1::catchUp()
{
    QTimer::singleShot(seriallink::SignOfLifeMs, this, [this] {
        auto *dispatcher = QAbstractEventDispatcher::instance();
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this, once] {
            disconnect(*once);
            Logic.CaughtUp();
        });
    });
}

// Why a press that would turn an output on is refused, while it is.
void TForm1::showRefusal()
{
    QString whole, brief;
    switch (Logic.Refusing()) {
    case panel::TRefusal::None:
    case panel::TRefusal::Unanswered: // (its own sign says it)
        break;
    case panel::TRefusal::Locked:
        whole = "Session verrouillée : les commandes qui allument une sortie sont refusées jusqu'au "
                "déverrouillage. Les commandes OFF restent possibles.";
        brief = "Session verrouillée : allumage refusé";
        break;
    case panel::TRefusal::GoingDown:
        whole = "Mise en veille ou arrêt en cours : les commandes qui allument une sortie sont refusées. "
                "Les commandes OFF restent possibles.";
        brief = "Mise en veille : allumage refusé";
        break;
    case panel::TRefusal::KeeperSending:
        whole = "Le gardien de ligne envoie les trames d'arrêt ; la carte retient la ligne (XOFF). "
                "Aucune commande ne part en attendant.";
        brief = "Le gardien envoie les trames d'arrêt";
        break;
    }
    if (!m_lineOpen)
        whole.clear();
    if (whole.isEmpty() == RefusedSign->isHidden() && RefusedSign->property("long").toString() == whole)
        return;
    RefusedSign->setProperty("long", whole);
    RefusedSign->setProperty("short", brief);
    RefusedSign->setVisible(!whole.isEmpty());
    placeSigns();
}

void TForm1::applySleepLock(panel::TSleepLock lock)
{
    if (!m_desktop)
        return;
    switch (lock) {
    case panel::TSleepLock::Take: m_desktop->TakeLock(); break;
    case panel::TSleepLock::Drop: m_desktop->DropLock(); break;
    case panel::TSleepLock::Keep: break;
    }
}

// The window's own surface, once it has one: taken off the screen (X
// unmaps it when another desktop is shown or it is iconified, and ends
// the pointer's grab with it: the button's release never comes) is an
// interruption.
void TForm1::showEvent(QShowEvent *e)
{
    if (QWindow *w = windowHandle())
        w->installEventFilter(this); // (again: an event filter is installed once)
    QWidget::showEvent(e);
}

bool TForm1::eventFilter(QObject *watched, QEvent *e)
{
    if ((e->type() == QEvent::ShowToParent || e->type() == QEvent::HideToParent)
        && (watched == KeeperWarning || watched == UnseenWarning || watched == RefusedSign
            || watched == UnansweredSign))
        placeSigns();
    if (e->type() == QEvent::Expose && watched == windowHandle() && !windowHandle()->isExposed())
        DesktopEvent(panel::TDesktopEvent::WindowHidden);
    return QWidget::eventFilter(watched, e);
}

void TForm1::LineChanged(bool open, panel::TSleepLock lock)
{
    m_lineOpen = open;
    if (open) {
        showUnseen();
    } else {
        UnseenWarning->hide();
        UnansweredSign->hide();
    }
    showRefusal();
    if (!open)
        m_owedRetry->stop(); // (the line closes only once nothing is owed)
    if (!m_desktop)
        return;
    if (open)
        m_desktop->Watch(true);
    applySleepLock(lock);
    if (!open)
        m_desktop->Watch(false);
}

TUnseenTexts UnseenTexts(const seriallink::TUnseen &unseen)
{
    const int unread = unseen.unreadable;
    // (only those that could have opened the device count: the others
    // cannot be holding it)
    QString what = unread > 0 ? (unread == 1 ? QString("1 processus qui aurait pu ouvrir le port n'a pas pu être lu")
                                             : QString("%1 processus qui auraient pu ouvrir le port n'ont pas pu être lus")
                                                   .arg(unread))
                              : QString();
    std::string line = unread > 0 ? std::to_string(unread) + (unread == 1 ? " process" : " processes")
                                        + " that could have opened it could not be read"
                                  : std::string();
    if (unseen.hidden) {
        what += QString(what.isEmpty() ? "" : ", et ") + "ceux des autres utilisateurs sont cachés";
        line += std::string(line.empty() ? "" : ", and ") + "/proc hides other users' processes";
    }
    return {"Autres programmes non vérifiés : " + what + " ; l'un d'eux pourrait partager la ligne.",
            unread > 0 ? QString("Autres programmes non vérifiés (%1 processus)").arg(unread)
                       : QString("Autres programmes non vérifiés"),
            "panneau16: other programs could not be checked: " + line + "; one of them may share the line\n"};
}

// What the port's look for other holders of the line could not see, said
// on standard error and by the sign, while the line is open: the panel
// cannot know whether another program shares it.
void TForm1::showUnseen()
{
    const seriallink::TUnseen &unseen = ComPort1.Unseen();
    if (!unseen.Any()) {
        UnseenWarning->hide();
        return;
    }
    const TUnseenTexts texts = UnseenTexts(unseen);
    UnseenWarning->setProperty("long", texts.whole);
    UnseenWarning->setProperty("short", texts.brief);
    std::fputs(texts.errorLine.c_str(), stderr);
    UnseenWarning->show();
    placeSigns();
}

// The signs share the space beside the link buttons: alone, a sign takes
// it whole and says it at length; several say it in short, one below the
// other, the keeper's on top.
void TForm1::placeSigns()
{
    std::vector<QLabel *> shown;
    for (QLabel *sign : {KeeperWarning, RefusedSign, UnansweredSign, UnseenWarning})
        if (!sign->isHidden())
            shown.push_back(sign);
    if (shown.empty())
        return;
    if (shown.size() == 1) {
        shown.front()->setText(shown.front()->property("long").toString());
        shown.front()->setGeometry(SignSpace);
        return;
    }
    const int gap = 2;
    const int each = (SignSpace.height() - gap * static_cast<int>(shown.size() - 1)) / static_cast<int>(shown.size());
    int y = SignSpace.y();
    for (QLabel *sign : shown) {
        sign->setText(sign->property("short").toString());
        sign->setGeometry(SignSpace.x(), y, SignSpace.width(), each);
        y += each + gap;
    }
}

void TForm1::wire(TSpeedButton *button, const NamedHandler &handler)
{
    using panel::ButtonEvent;
    switch (handler.event) {
    case ButtonEvent::Click:
        connect(button, &TSpeedButton::Click, this, [this, &handler] { run(handler); });
        break;
    case ButtonEvent::MouseDown:
        // A failed on frame did not go through: nothing went on, and no
        // release follows (its error box takes the mouse anyway).
        button->SetPressHandler([this, &handler](panel::TInput) { return run(handler); });
        break;
    case ButtonEvent::MouseUp:
        connect(button, &TSpeedButton::MouseUp, this, [this, &handler] { run(handler); });
        break;
    }
}

bool TForm1::run(const NamedHandler &handler)
{
    bool through = false;
    // A close that failed on an off frame ("Fermer", "Quitter") leaves it
    // owed: tried again from now on, while its box is up too.
    const auto body = [&] {
        try {
            through = handler.run();
        } catch (...) {
            if (Logic.OwesRelease())
                settleOwedLater();
            throw;
        }
    };
    if (!m_tearingDown)
        return RunHandler(this, body) && through;
    try {
        body();
        return through;
    } catch (...) {
        return false;
    }
}

bool TForm1::Handler(std::string_view name)
{
    const auto found = m_handlers.find(name);
    if (found == m_handlers.end())
        throw std::invalid_argument("no handler " + std::string(name));
    return run(found->second);
}

std::vector<std::string> TForm1::HandlerNames() const
{
    std::vector<std::string> names;
    for (const auto &entry : m_handlers)
        names.push_back(entry.first);
    return names;
}

QWidget *TForm1::control(panel::TControl c) const { return m_controls.at(panel::ControlIndex(c)); }

void TForm1::SetEnabled(panel::TControl c, bool enabled)
{
    // (the window's own focus widget: a window the platform has not marked
    // active, as on some Wayland compositors, has one all the same)
    QWidget *w = control(c);
    const QWidget *focused = focusWidget();
    if (!enabled && w->isEnabled() && focused && (focused == w || w->isAncestorOf(focused)))
        m_focusLost = c;
    w->setEnabled(enabled);
}

// The state change is over: the focus, where the change greyed out the
// button that had it, goes to the link button in its place (Qt would
// give it to the next one in the chain: "Quitter"), and the status line
// says the new state.
void TForm1::StateChanged()
{
    if (const auto lost = std::exchange(m_focusLost, std::nullopt)) {
        panel::TEnabledFlags enabled {};
        for (std::size_t i = 0; i < panel::StateControls.size(); ++i)
            enabled[i] = IsEnabled(panel::StateControls[i]);
        if (const auto heir = panel::FocusHeir(*lost, enabled)) {
            control(*heir)->setFocus(Qt::TabFocusReason);
            setAttribute(Qt::WA_KeyboardFocusChange);
        }
    }
    showStatus();
}

// The status line as things stand: the port as chosen, what the port list
// says is behind it, the line settings, and the state.
void TForm1::showStatus()
{
    std::string adapter;
    try {
        const std::string device = seriallink::DevicePathFor(ComPort1.Settings().Port);
        for (const seriallink::TPortInfo &port : seriallink::ListComPorts(PortListDirectory))
            if (port.Path == device)
                adapter = port.Description;
    } catch (...) {
        // (no port list: the line says what it can without it)
    }
    const std::optional<TPanelState> state = Logic.State();
    LineStatus->setText(QString::fromStdString(
        panel::StatusLine(ComPort1.Settings(), adapter, state.value_or(TPanelState::Unconfigured))));
}

bool TForm1::IsEnabled(panel::TControl c) const { return control(c)->isEnabled(); }

void TForm1::EditSettings(seriallink::TComPort &port) { seriallink::EditSettings(port, this, PortListDirectory); }

void TForm1::Terminate()
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}
