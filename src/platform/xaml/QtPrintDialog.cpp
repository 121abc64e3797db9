/*
 * Lets the user choose a destination and print options while previewing the sheets, working
 * directly on the PrintTask and QPrinter it was given by reference. An edit runs from a control
 * through OnOptionEdited into the task's options, then Repaginate applies them to the printer,
 * asks the document for its page count and ends in ShowPage, which requests the shown page if it
 * is not held and draws it. mPageCount and mShown tie these steps together: mShown is 0 without
 * pages and otherwise lies between 1 and mPageCount. The document calls back through two hooks
 * that live as long as the dialog.
 */
#include "platform/xaml/QtPrintDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace Platform::Xaml {

namespace {

constexpr int kPreviewWidth = 340;
constexpr int kPreviewHeight = 440;
// Serves as both the visible entry and the marker: the file row and OnPrint compare the combo's
// current text with it.
const QString kPdfDestination = "PDF file";

} // namespace

QtPrintDialog::QtPrintDialog(PrintTask& task, QPrinter& printer, QWidget* parent)
    : QDialog(parent), mTask(task), mPrinter(printer) {
    setWindowTitle(QString::fromStdString(task.Title.empty() ? std::string("Print") : task.Title));
    auto* columns = new QHBoxLayout;

    auto* form = new QFormLayout;
    mForm = form;
    mDestination = new QComboBox;
    for (const QString& name : QPrinterInfo::availablePrinterNames()) mDestination->addItem(name);
    mDestination->addItem(kPdfDestination);
    const QString chosen = QPrinterInfo::defaultPrinterName();
    // Without a default printer the last entry, the PDF file, is chosen. With printers A and B and
    // default B the index is 1; a default that is not listed gives -1 from findText, which max
    // turns into 0, the first entry.
    mDestination->setCurrentIndex(chosen.isEmpty() ? mDestination->count() - 1 : std::max(0, mDestination->findText(chosen)));
    form->addRow("Printer", mDestination);
    mPdfFile = new QLineEdit;
    mPdfFile->setPlaceholderText("Chosen when printing");
    form->addRow("File", mPdfFile);
    auto showFile = [this, form] { form->setRowVisible(mPdfFile, mDestination->currentText() == kPdfDestination); };
    connect(mDestination, &QComboBox::currentIndexChanged, this, showFile);
    // The index was set before the signal was connected, so the row's first state has to be set by
    // hand.
    showFile();
    columns->addLayout(form);
    mControls.clear();
    // Fills mControls, which the loop below reads. The new controls have no parent until addRow
    // places them in the form.
    BuildOptions();
    for (const std::string& id : mTask.Options.DisplayedOptions) {
        const auto it = mControls.find(id);
        // An id without a control gets no row and no error label, so ShowOptionErrors puts its
        // text under the preview.
        if (it == mControls.end()) continue;
        std::string label = id;
        if (id == StandardPrintTaskOptions::Orientation) label = "Orientation";
        if (const auto* list = mTask.Options.Find(id)) label = list->DisplayName;
        if (const auto* text = mTask.Options.FindText(id)) label = text->DisplayName;
        form->addRow(QString::fromStdString(label), it->second);
        auto* error = new QLabel;
        error->setWordWrap(true);
        error->setStyleSheet("color: #c42b1c;");
        form->addRow(QString(), error);
        // Hides the whole row, so an option without an error leaves no gap in the form.
        form->setRowVisible(error, false);
        mOptionErrors[id] = error;
    }

    auto* previewColumn = new QVBoxLayout;
    mPreview = new QLabel;
    mPreview->setFixedSize(kPreviewWidth, kPreviewHeight);
    mPreview->setAlignment(Qt::AlignCenter);
    mPreview->setStyleSheet("background: #9a9a9a;");
    previewColumn->addWidget(mPreview);
    auto* pager = new QHBoxLayout;
    mPrevious = new QPushButton(QString::fromUtf8("\u25C0"));
    mNext = new QPushButton(QString::fromUtf8("\u25B6"));
    mPageLabel = new QLabel;
    mPageLabel->setAlignment(Qt::AlignCenter);
    pager->addWidget(mPrevious);
    pager->addWidget(mPageLabel, 1);
    pager->addWidget(mNext);
    previewColumn->addLayout(pager);
    mError = new QLabel;
    mError->setWordWrap(true);
    mError->setVisible(false);
    previewColumn->addWidget(mError);
    mOtherOptionErrors = new QLabel;
    mOtherOptionErrors->setWordWrap(true);
    mOtherOptionErrors->setStyleSheet("color: #c42b1c;");
    mOtherOptionErrors->setVisible(false);
    previewColumn->addWidget(mOtherOptionErrors);
    connect(mPrevious, &QPushButton::clicked, this, [this] { ShowPage(mShown - 1); });
    connect(mNext, &QPushButton::clicked, this, [this] { ShowPage(mShown + 1); });
    columns->addLayout(previewColumn, 1);

    auto* buttons = new QDialogButtonBox;
    mPrint = buttons->addButton("Print", QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnPrint(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* outer = new QVBoxLayout(this);
    outer->addLayout(columns);
    outer->addWidget(buttons);

    if (mTask.Source) {
        // A page that comes later (or a preview the page drops) shows when it happens; a
        // re-pagination asked for while one runs waits for the loop.
        mTask.Source->mPreviewSet = [this](int pageNumber) {
            // During pagination the count and shown page are not settled yet; Repaginate draws
            // once at its end through ShowPage.
            if (pageNumber == mShown && !mPaginating) DrawShownPage();
        };
        mTask.Source->mPreviewInvalidated = [this] {
            // Several invalidations before the event loop runs again collapse into one pagination.
            if (mRepaginateQueued) return;
            mRepaginateQueued = true;
            // The timer has the dialog as its context, so a queued call is dropped if the dialog
            // is destroyed first.
            QTimer::singleShot(0, this, [this] {
                mRepaginateQueued = false;
                Repaginate();
            });
        };
    }
    Repaginate();
}

QtPrintDialog::~QtPrintDialog() {
    if (mTask.Source) {
        // Both hooks capture this dialog, so they must be gone before it is; the task's document
        // can live on and would call into a destroyed object.
        mTask.Source->mPreviewSet = nullptr;
        mTask.Source->mPreviewInvalidated = nullptr;
    }
}

// Creates one control per displayed id, testing orientation and copies before looking for a list
// or text option under that id. Items and ranges are set before the signals are connected, so
// filling a control does not count as an edit.
void QtPrintDialog::BuildOptions() {
    for (const std::string& id : mTask.Options.DisplayedOptions) {
        if (id == StandardPrintTaskOptions::Orientation) {
            auto* box = new QComboBox;
            box->addItem("Portrait", "Portrait");
            box->addItem("Landscape", "Landscape");
            connect(box, &QComboBox::currentIndexChanged, this, [this, box, id] {
                // The item's data, not its visible text, is the value stored in the options.
                OnOptionEdited(id, box->currentData().toString().toStdString());
            });
            mControls[id] = box;
        } else if (id == StandardPrintTaskOptions::Copies) {
            auto* spin = new QSpinBox;
            spin->setRange(1, 999);
            connect(spin, &QSpinBox::valueChanged, this, [this, id](int value) { OnOptionEdited(id, std::to_string(value)); });
            mControls[id] = spin;
        } else if (const auto* list = mTask.Options.Find(id)) {
            auto* box = new QComboBox;
            for (const auto& [itemId, name] : list->Items) box->addItem(QString::fromStdString(name), QString::fromStdString(itemId));
            connect(box, &QComboBox::currentIndexChanged, this, [this, box, id] {
                OnOptionEdited(id, box->currentData().toString().toStdString());
            });
            mControls[id] = box;
        } else if (mTask.Options.FindText(id)) {
            auto* edit = new QLineEdit;
            // Fires on Return or when the field loses focus, so typing does not paginate at each
            // key.
            connect(edit, &QLineEdit::editingFinished, this, [this, edit, id] { OnOptionEdited(id, edit->text().toStdString()); });
            mControls[id] = edit;
        }
    }
    ShowOptionValues();
}

// The controls follow the options, also where the page changed one in answer to another.
void QtPrintDialog::ShowOptionValues() {
    for (const auto& [id, control] : mControls) {
        const QString value = QString::fromStdString(mTask.Options.GetValue(id));
        // Without the block, writing a value here would re-enter OnOptionEdited and start another
        // pagination.
        const QSignalBlocker block(control);
        if (auto* box = qobject_cast<QComboBox*>(control)) {
            // A value with no matching item gives -1, which leaves the box with nothing selected.
            box->setCurrentIndex(box->findData(value));
        } else if (auto* spin = qobject_cast<QSpinBox*>(control)) {
            spin->setValue(value.toInt());
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            // Setting equal text again would move the cursor to the end of the field.
            if (edit->text() != value) edit->setText(value);
        }
    }
}

void QtPrintDialog::ShowOptionErrors() {
    for (const auto& [id, label] : mOptionErrors) {
        const QString text = QString::fromStdString(mTask.Options.ErrorText(id));
        label->setText(text);
        mForm->setRowVisible(label, !text.isEmpty());
    }
    QStringList others;
    for (const auto& [id, text] : mTask.Options.mErrors) {
        // Only ids without a label of their own are collected here, so no error appears twice.
        if (!mOptionErrors.contains(id)) others << QString::fromStdString(text);
    }
    mOtherOptionErrors->setText(others.join('\n'));
    mOtherOptionErrors->setVisible(!others.isEmpty());
}

QLabel* QtPrintDialog::OptionError(const std::string& id) const {
    const auto it = mOptionErrors.find(id);
    return it == mOptionErrors.end() ? nullptr : it->second;
}

QWidget* QtPrintDialog::OptionControl(const std::string& id) const {
    const auto it = mControls.find(id);
    return it == mControls.end() ? nullptr : it->second;
}

void QtPrintDialog::OnOptionEdited(const std::string& id, const std::string& value) {
    // Ends edits that change nothing, such as leaving a text field untouched, before they cost a
    // pagination.
    if (mTask.Options.GetValue(id) == value) return;
    try {
        mTask.Options.SetValue(id, value);
    } catch (const std::exception& e) {
        mError->setText(QString::fromStdString(e.what()));
        mError->setVisible(true);
    }
    // Runs after a failed set too, so the control shows whatever value the options now hold rather
    // than what was typed.
    ShowOptionValues();
    Repaginate();
}

void QtPrintDialog::Repaginate() {
    mError->setVisible(false);
    // The options go to the printer first because the page description is then read back from it;
    // handlers of Paginate and DrawShownPage work with that description.
    ApplyPrintOptions(mTask.Options, mPrinter);
    mTask.Options.mPage = DescribePrinterPage(mPrinter);
    // Stays 0 if pagination throws, so the pages of the previous run cannot be browsed.
    mPageCount = 0;
    if (mTask.Source) {
        PrintDocument& document = *mTask.Source;
        mPaginating = true;
        try {
            // Drops the pages made for the old options; ShowPage then finds none held and asks for
            // the shown one anew.
            document.mPreview.clear();
            document.Paginate.Raise(document, mTask.Options);
            mPageCount = std::max(0, document.PreviewPageCount());
        } catch (const std::exception& e) {
            mError->setText(QString::fromStdString(std::string("The preview cannot be made: ") + e.what()));
            mError->setVisible(true);
        }
        mPaginating = false;
    }
    // Comes after Paginate because its handlers may set or clear error texts.
    ShowOptionErrors();
    // Keeps the user's place where possible: page 5 of a document now 3 pages long becomes 3, the
    // initial 0 becomes 1, and without pages the result is 0.
    ShowPage(std::clamp(mShown, mPageCount > 0 ? 1 : 0, mPageCount));
}

void QtPrintDialog::ShowPage(int pageNumber) {
    // With pages the valid range is 1 to mPageCount; without them only 0 passes, which lets
    // Repaginate show the empty state.
    if (pageNumber < (mPageCount > 0 ? 1 : 0) || pageNumber > mPageCount) return;
    mShown = pageNumber;
    // Asks only for a page not yet held. The handler may supply it during the call or later, when
    // mPreviewSet draws it if it is still the one shown.
    if (mShown > 0 && mTask.Source && !mTask.Source->PreviewPage(mShown)) {
        try {
            mTask.Source->GetPreviewPage.Raise(*mTask.Source, mShown);
        } catch (const std::exception& e) {
            mError->setText(QString::fromStdString(std::string("The preview cannot be made: ") + e.what()));
            mError->setVisible(true);
        }
    }
    DrawShownPage();
}

void QtPrintDialog::DrawShownPage() {
    UpdatePageLabel();
    const auto element = mShown > 0 && mTask.Source ? mTask.Source->PreviewPage(mShown) : nullptr;
    if (!element) {
        mImage = QImage();
        mPreview->setPixmap(QPixmap());
        mPreview->setText(mShown > 0 ? "Preparing the preview..." : "Nothing to print");
        return;
    }
    const PrintPageDescription& sheet = mTask.Options.mPage;
    // At least 1 in both directions, so the divisions below never divide by zero.
    const QSizeF size(std::max(1.0, sheet.PageSize.Width), std::max(1.0, sheet.PageSize.Height));
    // Leaves 10 pixels around the sheet and takes the tighter fit: for 800 by 1000 the ratios are
    // 320/800 = 0.4 and 420/1000 = 0.42, so 0.4 gives an image of 320 by 400.
    const double scale = std::min((kPreviewWidth - 20) / size.width(), (kPreviewHeight - 20) / size.height());
    mImage = QImage(QSize(int(size.width() * scale), int(size.height() * scale)), QImage::Format_ARGB32_Premultiplied);
    mImage.fill(Qt::white);
    QWidget* widget = element->Widget();
    // The element is laid out at the sheet's full size and only the painter shrinks it, so lines
    // break in the preview as they do on the sheet.
    widget->resize(QSize(int(size.width()), int(size.height())));
    element->UpdateLayout();
    QPainter painter(&mImage);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(scale, scale);
    // DrawChildren leaves out the widget's window background, so the white fill remains as the
    // paper.
    widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    // The printer cannot reach beyond its imageable area: a thin frame shows where it ends.
    painter.setPen(QPen(QColor(0, 120, 215, 120), 0));
    painter.setBrush(Qt::NoBrush);
    // Given in sheet units like the element, so the painter's scale places it; the pen of width 0
    // stays one pixel wide at any scale.
    painter.drawRect(QRectF(sheet.ImageableRect.X, sheet.ImageableRect.Y, sheet.ImageableRect.Width, sheet.ImageableRect.Height));
    painter.end();
    mPreview->setPixmap(QPixmap::fromImage(mImage));
}

void QtPrintDialog::UpdatePageLabel() {
    mPageLabel->setText(mPageCount > 0 ? QString("Page %1 of %2").arg(mShown).arg(mPageCount) : QString("No pages"));
    mPrevious->setEnabled(mShown > 1);
    mNext->setEnabled(mShown < mPageCount);
    // A task without a source has no pages to count here but can still be printed.
    mPrint->setEnabled(mPageCount > 0 || !mTask.Source);
}

void QtPrintDialog::OnPrint() {
    if (mDestination->currentText() == kPdfDestination) {
        QString file = mPdfFile->text();
        if (file.isEmpty()) {
            file = QFileDialog::getSaveFileName(this, "Print to PDF file", QString(), "PDF (*.pdf)");
            // Cancelling the file choice returns to the open dialog with the printer unchanged.
            if (file.isEmpty()) return;
        }
        mPrinter.setOutputFormat(QPrinter::PdfFormat);
        mPrinter.setOutputFileName(file);
    } else {
        mPrinter.setOutputFormat(QPrinter::NativeFormat);
        mPrinter.setPrinterName(mDestination->currentText());
    }
    // Pagination applied the options before this destination was set on the printer, so they are
    // applied again to the output now chosen.
    ApplyPrintOptions(mTask.Options, mPrinter);
    accept();
}

} // namespace Platform::Xaml
