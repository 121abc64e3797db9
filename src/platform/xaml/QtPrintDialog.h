#pragma once

#include "platform/xaml/Printing.h"

#include <QDialog>
#include <QImage>

#include <map>
#include <string>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPrinter;
class QPushButton;
class QSpinBox;
class QWidget;

namespace Platform::Xaml {

// The print dialog the user sees: where to print (a printer, or a PDF file), the task's
// displayed options in their order (lists, texts, orientation, copies) and a preview of the
// sheets, paginated again after every option change and every InvalidatePreview. Print
// hands the choices to the printer and accepts; Cancel (or closing) rejects. The options'
// error texts show after each pagination: under a displayed option, or under the preview
// for one the dialog does not display (the user still needs to know why it is refused).
class QtPrintDialog : public QDialog {
public:
    QtPrintDialog(PrintTask& task, QPrinter& printer, QWidget* parent = nullptr);
    ~QtPrintDialog() override;

    // The preview's page count and the page shown (1-based; 0 while there is none).
    int PreviewPageCount() const { return mPageCount; }
    int ShownPage() const { return mShown; }
    // The sheet shown, as drawn in the preview (null while no page came).
    const QImage& PreviewImage() const { return mImage; }
    void ShowPage(int pageNumber);

    // The control of a displayed option (null for one not shown).
    QWidget* OptionControl(const std::string& id) const;
    // The line under a displayed option that shows its error text (hidden while empty).
    QLabel* OptionError(const std::string& id) const;
    // The error texts of options the dialog does not display, under the preview.
    QLabel* OtherOptionErrors() const { return mOtherOptionErrors; }
    // The destinations: the printers of this computer, then "PDF file".
    QComboBox* Destination() const { return mDestination; }
    QLineEdit* PdfFile() const { return mPdfFile; }
    QPushButton* PrintButton() const { return mPrint; }

    // Asks the page for the page count and the shown page again, for the current options.
    void Repaginate();

private:
    void BuildOptions();
    void OnOptionEdited(const std::string& id, const std::string& value);
    void ShowOptionValues();
    void ShowOptionErrors();
    void DrawShownPage();
    void UpdatePageLabel();
    void OnPrint();

    PrintTask& mTask;
    QPrinter& mPrinter;
    std::map<std::string, QWidget*> mControls;
    std::map<std::string, QLabel*> mOptionErrors;
    QFormLayout* mForm = nullptr;
    QLabel* mOtherOptionErrors = nullptr;
    QComboBox* mDestination = nullptr;
    QLineEdit* mPdfFile = nullptr;
    QLabel* mPreview = nullptr;
    QLabel* mPageLabel = nullptr;
    QPushButton* mPrevious = nullptr;
    QPushButton* mNext = nullptr;
    QPushButton* mPrint = nullptr;
    QLabel* mError = nullptr;
    QImage mImage;
    int mPageCount = 0;
    int mShown = 0;
    bool mPaginating = false;
    bool mRepaginateQueued = false;
};

} // namespace Platform::Xaml
