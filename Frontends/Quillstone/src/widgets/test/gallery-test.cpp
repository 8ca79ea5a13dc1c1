// Every widget of this part of the library rendered to a picture in the build folder, for
// people to look at; the test only checks that each one drew something of its size.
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

#include "QuilGuiWrappers.h"

#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

TEST(GalleryTest, EveryWidgetDrawsItself)
{
    const std::pair<const char *, std::function<QWidget *()>> widgets[] = {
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
             p->markError();
             p->resize(150, 24);
             return p;
         }},
        {"segmented-buttons", [] {
             auto *p = new UITexturedSegmentedButton(2);
             p->setTitle(0, "Details");
             p->setTitle(1, "Snapshots");
             p->resize(p->sizeHint());
             return p;
         }},
        {"tool-bar", [] {
             auto *p = new UIToolBar;
             p->addAction(QIcon(":/hd_16px.png"), "Disks");
             p->addWidget(new UIHorizontalSpacerWidget);
             p->addAction(QIcon(":/cd_16px.png"), "Media");
             p->setUsesTextLabel(true);
             p->resize(300, p->sizeHint().height());
             return p;
         }},
        {"beta-label", [] {
             auto *p = new QLabel;
             p->setPixmap(betaLabel(QSize(80, 16)));
             p->resize(80, 16);
             return p;
         }},
    };
    for (const auto &entry : widgets)
    {
        std::unique_ptr<QWidget> pWidget(entry.second());
        const QPixmap picture = pWidget->grab();
        EXPECT_FALSE(picture.isNull()) << entry.first;
        EXPECT_EQ(picture.size(), pWidget->size()) << entry.first;
        EXPECT_TRUE(picture.save(QDir(QUIL_ARTEFACT_DIR).filePath(QString("gallery-%1.png").arg(entry.first))))
            << entry.first;
    }
}

} // namespace
