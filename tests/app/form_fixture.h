#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "app/app_setup.h"
#include "app/tm_form.h"
#include "doubles/virtual_clock.h"
#include "sim/sim_backend.h"

// A failed comparison shows the text, not its UTF-16 code units.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// The real window over a simulated backend and virtual time, as the program builds it.
class FormTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadWindowFonts(); }

    VirtualClock clock;
    SimBackend backend;
    std::unique_ptr<TMForm> form;

    void MakeForm()
    {
        form = std::make_unique<TMForm>(backend, clock);
        backend.OnNodeChange = [this] { form->DeviceChangeNotice(); };
    }

    void TearDown() override
    {
        backend.OnNodeChange = nullptr;
        form.reset();
    }

    template <typename Widget = QWidget>
    Widget* Control(const char* name) const
    {
        auto* widget = form->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // The message boxes open now.
    static QList<QMessageBox*> OpenBoxes()
    {
        QList<QMessageBox*> boxes;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible())
                boxes.append(box);
        }
        return boxes;
    }
    static QMessageBox* OpenBox(const QString& text)
    {
        for (QMessageBox* box : OpenBoxes())
            if (box->text() == text) return box;
        return nullptr;
    }
};
