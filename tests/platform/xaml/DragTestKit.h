#pragma once

#include "platform/xaml/DragDrop.h"
#include "platform/xaml/FrameworkElement.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace XamlTest {

// The mouse as a user works it: Qt's mouse events sent to the deepest widget under the
// point, as the window would, so they climb the widget tree as real input does.
class Mouse {
public:
    explicit Mouse(QWidget* window) : mWindow(window) {}

    // on: the widget the window found there, when another lies over it.
    void Press(QPoint at, QWidget* on = nullptr) {
        mOn = on;
        Send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    }
    void Move(QPoint at) { Send(QEvent::MouseMove, at, Qt::NoButton, mHeld); }
    void Release(QPoint at) { Send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }
    // A point of widget in the window's coordinates.
    QPoint In(const QWidget* widget, QPoint local) const { return widget->mapTo(mWindow, local); }
    QPoint CentreOf(const QWidget* widget) const { return In(widget, widget->rect().center()); }

private:
    void Send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        if (type == QEvent::MouseButtonPress) {
            mTarget = mOn ? mOn.data() : mWindow->childAt(at);
            if (!mTarget) mTarget = mWindow;
        }
        mHeld = buttons;
        QWidget* target = mTarget ? mTarget.data() : mWindow;
        const QPointF local = target->mapFrom(mWindow, QPointF(at));
        QMouseEvent event(type, local, target->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
        if (type == QEvent::MouseButtonRelease) mTarget = nullptr;
    }

    QWidget* mWindow;
    QPointer<QWidget> mTarget;
    QPointer<QWidget> mOn;
    Qt::MouseButtons mHeld = Qt::NoButton;
};

// Carries a started drag the way the platform's drag loop would: Qt's drag events to the
// deepest widget under each point of the path (in window coordinates), the drop at the
// last one. A step may name the widget the platform found there (one under another's
// overlay). Installed for its life; what it saw stays readable.
class ScriptedDrag {
public:
    struct Step {
        QPoint at;                 // in the window
        QWidget* widget = nullptr; // null: the deepest widget under at
    };
    ScriptedDrag(QWidget* window, std::vector<QPoint> path) : mWindow(window) {
        for (const QPoint& at : path) mPath.push_back(Step{at});
        Install();
    }
    ScriptedDrag(QWidget* window, std::vector<Step> path) : mWindow(window), mPath(std::move(path)) { Install(); }
    void Install() {
        mPrevious = Platform::Xaml::DragDrop::SetRunner(
            [this](QDrag& drag, Qt::DropActions allowed) { return Carry(drag, allowed); });
    }
    ~ScriptedDrag() { Platform::Xaml::DragDrop::SetRunner(std::move(mPrevious)); }

    int Drags() const { return mDrags; }
    // The formats the last drag carried.
    QStringList Formats() const { return mFormats; }

private:
    Qt::DropAction Carry(QDrag& drag, Qt::DropActions allowed) {
        ++mDrags;
        const QMimeData* mime = drag.mimeData();
        mFormats = mime ? mime->formats() : QStringList{};
        QPointer<QWidget> target;
        bool accepted = false;
        Qt::DropAction action = Qt::IgnoreAction;
        for (const Step& step : mPath) {
            const QPoint at = step.at;
            QWidget* under = step.widget ? step.widget : mWindow->childAt(at);
            if (!under) under = mWindow;
            if (under != target) {
                if (target) {
                    QDragLeaveEvent leave;
                    QApplication::sendEvent(target, &leave);
                }
                target = under;
                QDragEnterEvent enter(target->mapFrom(mWindow, QPointF(at)).toPoint(), allowed, mime, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(target, &enter);
            }
            QDragMoveEvent move(target->mapFrom(mWindow, QPointF(at)).toPoint(), allowed, mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &move);
            accepted = move.isAccepted();
            action = move.dropAction();
        }
        if (!target || !accepted) {
            if (target) {
                QDragLeaveEvent leave;
                QApplication::sendEvent(target, &leave);
            }
            return Qt::IgnoreAction;
        }
        QDropEvent drop(target->mapFrom(mWindow, QPointF(mPath.back().at)), allowed, mime, Qt::NoButton, Qt::NoModifier);
        drop.setDropAction(action);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }

    QWidget* mWindow;
    std::vector<Step> mPath;
    Platform::Xaml::DragDrop::Runner mPrevious;
    int mDrags = 0;
    QStringList mFormats;
};

} // namespace XamlTest
