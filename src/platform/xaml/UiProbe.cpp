/*
 * Takes a snapshot of the application's visible widgets on a timer and saves it as JSON.
 * StartIfAsked checks the folder once, builds an Impl and connects its timer to Impl::Write, which
 * collects windows and widgets in one pass over QApplication::allWidgets(). Impl owns the timer,
 * so destroying the UiProbe ends the writing. The timer needs a running Qt event loop on the
 * thread that called StartIfAsked.
 */
#include "platform/xaml/UiProbe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace Platform::Xaml {

namespace {

// The property FrameworkElement gives its widget with the element's name.
constexpr const char* kNameProperty = "talvaneName";

// The first matching type decides. QAbstractButton covers push buttons, check boxes and radio
// buttons alike; a widget of another type gives an empty string.
QString TextOf(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(w)) return edit->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(w)) return combo->currentText();
    return {};
}

QJsonObject Describe(const QWidget* w, const QString& name) {
    // A widget's own position is relative to its parent, so its top left corner is mapped to
    // global coordinates.
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    QJsonObject o;
    o["name"] = name;
    o["class"] = QString::fromLatin1(w->metaObject()->className());
    o["x"] = at.x();
    o["y"] = at.y();
    o["width"] = w->width();
    o["height"] = w->height();
    o["text"] = TextOf(w);
    // False also when an ancestor is disabled, since Qt passes that state down to the children.
    o["enabled"] = w->isEnabled();
    // The title of the top-level window that holds the widget, which links this entry to one in
    // the windows list.
    o["window"] = w->window()->windowTitle();
    return o;
}

} // namespace

struct UiProbe::Impl {
    QString file;
    QTimer timer;
    qint64 serial = 0;

    void Write() {
        QJsonArray widgets;
        QJsonArray windows;
        for (QWidget* w : QApplication::allWidgets()) {
            // Also skips a widget whose parent is hidden. One that is merely covered by another
            // window still counts as visible.
            if (!w->isVisible()) continue;
            // A window is not finished after this block: it goes on to the name test below, so a
            // named window appears in both lists.
            if (w->isWindow()) {
                const QPoint at = w->mapToGlobal(QPoint(0, 0));
                windows.append(QJsonObject{{"title", w->windowTitle()},
                                           {"class", QString::fromLatin1(w->metaObject()->className())},
                                           {"x", at.x()},
                                           {"y", at.y()},
                                           {"width", w->width()},
                                           {"height", w->height()},
                                           {"active", w->isActiveWindow()}});
            }
            const QVariant name = w->property(kNameProperty);
            // Unnamed buttons, fields and labels are those of dialogs and of a list's rows,
            // which a walk finds by their text.
            if (name.isValid() && !name.toString().isEmpty()) {
                widgets.append(Describe(w, name.toString()));
            } else if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
                       (qobject_cast<const QLabel*>(w) && !static_cast<const QLabel*>(w)->text().isEmpty())) {
                // The empty name tells the reader that this widget has to be recognised by its
                // text or class.
                widgets.append(Describe(w, QString()));
            }
        }
        // The serial is raised before the file is opened, so the first snapshot is number 1 and a
        // failed one leaves a gap: if the fifth can't be opened, the reader sees 4 and then 6.
        QJsonObject root{{"serial", ++serial}, {"windows", windows}, {"widgets", widgets}};
        // QSaveFile writes to a temporary file and commit() puts it in place of the old one. When
        // opening fails the previous snapshot stays, and the next tick tries again.
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly)) return;
        out.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
        out.commit();
    }
};

UiProbe::UiProbe(std::unique_ptr<Impl> impl) : mImpl(std::move(impl)) {}
// Defined here because the unique_ptr needs the complete Impl type to delete it.
UiProbe::~UiProbe() = default;

std::unique_ptr<UiProbe> UiProbe::StartIfAsked() {
    const char* folder = std::getenv("TALVANE_UI_PROBE");
    // The folder has to exist already: it is not created, and an empty variable counts as unset.
    if (!folder || !*folder || !QDir(QString::fromLocal8Bit(folder)).exists()) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->file = QDir(QString::fromLocal8Bit(folder)).filePath("widgets.json");
    // Moving the unique_ptr into the UiProbe does not move the Impl itself, so this pointer stays
    // valid for as long as the timer inside that Impl can fire.
    Impl* raw = impl.get();
    QObject::connect(&impl->timer, &QTimer::timeout, [raw] { raw->Write(); });
    impl->timer.start(200);
    return std::unique_ptr<UiProbe>(new UiProbe(std::move(impl)));
}

} // namespace Platform::Xaml
