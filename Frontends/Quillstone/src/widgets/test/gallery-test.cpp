// Every widget of the library rendered to a picture in the build folder, for people to look
// at; the test only checks that each one drew something of its size.
#include <widgets/QIAdvancedSlider.h>
#include <widgets/QILabel.h>
#include <widgets/QIStateIndicator.h>
#include <widgets/QIStatusBar.h>
#include <widgets/QITreeWidget.h>
#include <widgets/UIBar.h>
#include <widgets/UIBootTable.h>
#include <widgets/UIHotKeyEditor.h>
#include <widgets/UIImageTools.h>
#include <widgets/UIPopupBox.h>
#include <widgets/UIRoundRectSegmentedButton.h>
#include <widgets/UISearchField.h>
#include <widgets/UISpacerWidget.h>
#include <widgets/UIToolBar.h>
#include <widgets/QIWizard.h>
#include <widgets/QIWizardPage.h>
#include <widgets/QuilEmptyFileSelector.h>
#include <widgets/QuilFilePathSelectorWidget.h>
#include <widgets/QuilGuestRAMSlider.h>
#include <widgets/QuilLicenseViewer.h>
#include <widgets/QuilOSTypeSelectorButton.h>
#include <widgets/QuilOSTypeSelectorWidget.h>
#include <widgets/QuilTextEditor.h>
#include <widgets/QuilWarningPane.h>

#include "QuilGuiWrappers.h"
#include "fake-root.h"

#include <QDir>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using GalleryEntry = std::pair<const char *, std::function<QWidget *()>>;

/** Renders each widget to "gallery-<name>.png" in the build folder. */
template <size_t N>
void renderGallery(const GalleryEntry (&widgets)[N])
{
    // The table holds functions that make the widgets, not the widgets themselves, so each one is
    // built just before its picture is taken and destroyed before the next is made.
    for (const auto &entry : widgets)
    {
        // The widgets are made without a parent, so this pointer is their only owner.
        std::unique_ptr<QWidget> pWidget(entry.second());
        // grab() renders a widget that was never shown, at the size it has now; that is why most
        // entries set a size themselves.
        const QPixmap picture = pWidget->grab();
        EXPECT_FALSE(picture.isNull()) << entry.first;
        // The picture is measured in device pixels and the widget in logical ones, so the two
        // agree at a device pixel ratio of 1.
        EXPECT_EQ(picture.size(), pWidget->size()) << entry.first;
        // The entry's name becomes part of the file name, so names must differ across both tests,
        // or a later picture replaces an earlier one. save() creates no folders: the build folder
        // has to exist already.
        EXPECT_TRUE(picture.save(QDir(QUIL_ARTEFACT_DIR).filePath(QString("gallery-%1.png").arg(entry.first))))
            << entry.first;
    }
}

TEST(GalleryTest, EveryWidgetDrawsItself)
{
    // Each lambda returns its own widget type, which std::function converts to QWidget pointer.
    // None of them runs before renderGallery() calls it.
    const GalleryEntry widgets[] = {
        {"state-indicator", [] {
             auto *p = new QIStateIndicator(1);
             p->setStateIcon(0, QPixmap(":/hd_16px.png"));
             p->setStateIcon(1, QPixmap(":/cd_16px.png"));
             p->resize(p->sizeHint());
             return p;
         }},
        {"status-bar", [] {
             auto *p = new QIStatusBar;
             p->showMessage("Machine started");
             p->resize(300, 24);
             return p;
         }},
        {"tree-widget", [] {
             auto *p = new QITreeWidget;
             // An item built with the tree as its parent adds itself to it and is deleted by it,
             // so the pointer need not be kept.
             new QTreeWidgetItem(p, QStringList("Hard disks"));
             p->resize(200, 80);
             return p;
         }},
        {"bar", [] {
             auto *p = new UIBar;
             p->setContentWidget(new QLabel("Content"));
             p->resize(300, 30);
             return p;
         }},
        {"main-bar", [] {
             auto *p = new UIMainBar;
             p->resize(300, 60);
             return p;
         }},
        {"boot-table", [] {
             auto *p = new UIBootTable;
             for (KDeviceType enmType : {KDeviceType_Floppy, KDeviceType_DVD, KDeviceType_HardDisk, KDeviceType_Network})
                 p->addItem(new UIBootTableItem(enmType));
             p->item(2)->setCheckState(Qt::Checked);
             // Comes after the rows are added and stands in for resize(), as the list takes its
             // size from its contents.
             p->adjustSizeToFitContent();
             return p;
         }},
        {"hot-key-editor", [] {
             auto *p = new UIHotKeyEditor;
             p->setCombo("163,165");
             p->resize(p->sizeHint());
             return p;
         }},
        {"popup-box", [] {
             auto *p = new UIPopupBox;
             p->setTitle("General");
             p->setTitleIcon(QIcon(":/hd_16px.png"));
             p->setContentWidget(new QLabel("Name: vm"));
             p->resize(250, 100);
             return p;
         }},
        {"search-field", [] {
             auto *p = new UISearchField;
             p->setText("not found");
             // Marked so that the picture shows the error tint behind the text.
             p->markError();
             p->resize(150, 24);
             return p;
         }},
        {"segmented-buttons", [] {
             auto *p = new UITexturedSegmentedButton(2);
             p->setTitle(0, "Details");
             p->setTitle(1, "Snapshots");
             // The hint is read after the titles are set, so that it can allow for their widths.
             p->resize(p->sizeHint());
             return p;
         }},
        {"tool-bar", [] {
             auto *p = new UIToolBar;
             p->addAction(QIcon(":/hd_16px.png"), "Disks");
             p->addWidget(new UIHorizontalSpacerWidget);
             p->addAction(QIcon(":/cd_16px.png"), "Media");
             p->setUsesTextLabel(true);
             // The width is fixed, but the height comes from the hint, read once the text labels
             // are switched on so that it can make room for them.
             p->resize(300, p->sizeHint().height());
             return p;
         }},
        {"beta-label", [] {
             auto *p = new QLabel;
             p->setPixmap(betaLabel(QSize(80, 16)));
             // The same size as the picture asked for above, so the label shows it whole and
             // without a margin.
             p->resize(80, 16);
             return p;
         }},
    };
    // Passed as an array reference, from which the template deduces the number of entries; a
    // pointer would lose it.
    renderGallery(widgets);
}

// The smallest page that shows a title and a wrapped text. Its texts are set once in the
// constructor, so retranslateUi() has nothing to do.
class GalleryPage : public QIWizardPage
{
public:
    GalleryPage()
    {
        auto *pLayout = new QVBoxLayout(this);
        auto *pLabel = new QILabel("Choose the name and the type of the new virtual machine. The type tells "
                                   "which settings suit the system you plan to install.");
        // Without wrapping, the two sentences would ask for one very long line and widen the whole
        // wizard.
        pLabel->setWordWrap(true);
        pLayout->addWidget(pLabel);
        // Takes up the spare height, so that the label stays at the top of the page.
        pLayout->addStretch();
        setTitle("Name and operating system");
    }

protected:
    void retranslateUi() override {}
};

// Puts the page into a wizard, so that the picture shows both together with the watermark.
class GalleryWizard : public QIWizard
{
public:
    GalleryWizard()
    {
        // Set explicitly, as the default style depends on the platform. The modern style can show
        // a watermark beside a page that has no subtitle, like the one here.
        setWizardStyle(QWizard::ModernStyle);
        addPage(new GalleryPage);
        // The page is added first, so the wizard has its contents by the time it is sized.
        resizeToGoldenRatio();
        assignWatermark(":/vmw_new_welcome.png");
    }

protected:
    void retranslateUi() override {}
};

TEST(GalleryTest, TheWidgetsOfSettingsPagesAndWizardsDrawThemselves)
{
    // Declared first and so destroyed last. The widgets are gone when renderGallery() returns,
    // which matters because the destructor compares the reference counts with those at the start.
    FakeRoot root;
    root.host().ulMemorySize = 8000;
    root.host().features = {ProcessorFeature_HWVirtEx, ProcessorFeature_LongMode};
    root.addType(u"Other", u"Other");
    root.addType(u"WindowsXP", u"Windows");
    root.addType(u"Ubuntu", u"Linux");
    // The host's data and the types must be in place by now: this call makes the global object
    // read the type list, and the widgets are built only later.
    root.install();

    const GalleryEntry widgets[] = {
        {"advanced-slider", [] {
             auto *p = new QIAdvancedSlider;
             p->setRange(0, 100);
             p->setTickPosition(QSlider::TicksBelow);
             p->setTickInterval(10);
             // The three ranges share their ends and together cover 0 to 100, so the coloured
             // strip has no gap. The value 40 lies in the first of them.
             p->setOptimalHint(0, 50);
             p->setWarningHint(50, 80);
             p->setErrorHint(80, 100);
             p->setValue(40);
             p->resize(300, p->sizeHint().height());
             return p;
         }},
        {"guest-ram-slider", [] {
             auto *p = new QuilGuestRAMSlider;
             p->setTickPosition(QSlider::TicksBelow);
             p->setValue(2048);
             p->resize(300, p->sizeHint().height());
             return p;
         }},
        {"path-selector", [] {
             auto *p = new QuilFilePathSelectorWidget;
             // A long path in a widget only 260 pixels wide, to show how it treats text that may
             // not fit.
             p->setPath("/home/someone/Quillstone VMs/machines/with/deep/folders");
             p->resize(260, p->sizeHint().height());
             return p;
         }},
        {"empty-file-selector", [] {
             auto *p = new QuilEmptyFileSelector;
             p->setEditable(true);
             p->setPath("/home/someone/appliance.ova");
             p->resize(300, p->sizeHint().height());
             return p;
         }},
        {"os-type-selector", [] {
             auto *p = new QuilOSTypeSelectorWidget;
             // Called before the hint is read, since the widget is never shown and the size is
             // taken from that hint.
             p->activateLayout();
             p->resize(p->sizeHint());
             return p;
         }},
        {"os-type-button", [] {
             auto *p = new QuilOSTypeSelectorButton;
             // The id has to be one of those added to the root above.
             p->setOSTypeId("Ubuntu");
             p->resize(p->sizeHint());
             return p;
         }},
        {"warning-pane", [] {
             auto *p = new QuilWarningPane;
             p->setWarningPixmap(QPixmap(":/status_error_16px.png"));
             p->setWarningText("Invalid settings detected");
             p->resize(p->sizeHint());
             return p;
         }},
        {"licence-viewer", [] {
             auto *p = new QuilLicenseViewer;
             // Fills the inner text browser directly, so that no licence file is needed. The
             // viewer must have created the browser in its constructor, as the result of
             // findChild() is used unchecked. With no resize() call, the picture has the viewer's
             // own size.
             p->findChild<QTextBrowser *>()->setText("<h3>Licence</h3><p>You may use this program.</p>");
             return p;
         }},
        {"text-editor", [] {
             auto *p = new QuilTextEditor;
             p->setText("An appliance of <b>two</b> machines.");
             p->resize(400, 250);
             return p;
         }},
        {"wizard", [] { return new GalleryWizard; }},
    };
    renderGallery(widgets);
}

} // namespace
