// The fixture of the appliance tests on the fake API: a root that hands out prepared
// appliances, installed in the global object, the message recorder, and a check at the end
// that every reference was returned.
#pragma once

#include "appliance-fakes.h"
#include "reporter-test.h"

#include <globals/QuilGlobal.h>

#include <QAbstractItemModel>
#include <QStringList>

#include <gtest/gtest.h>

class ApplianceFakeTest : public ::testing::Test
{
protected:
    using Entry = appliancefakes::Entry;

    void SetUp() override
    {
        m_start = fakeapi::counts();
        m_pRoot = fakeapi::make<appliancefakes::Root>();
        m_pRoot->pSystemProperties = fakeapi::make<fakeapi::SystemProperties>();
        QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(m_pRoot)));
        auto pRecorder = std::make_unique<Recorder>();
        m_pRecorder = pRecorder.get();
        msgCenter().setPresenter(std::move(pRecorder));
    }
    void TearDown() override
    {
        msgCenter().setPresenter(nullptr);
        QuilGlobal::instance().setQuillstone(CQuillstone());
        m_pRoot->Release();
        EXPECT_EQ(fakeapi::counts(), m_start) << "references kept or lost";
    }

    /** The appliance the next CreateAppliance hands out, with a description per entry list. */
    appliancefakes::Appliance *prepareAppliance(const std::vector<std::vector<Entry>> &systems)
    {
        appliancefakes::Appliance *pAppliance = m_pRoot->prepare();
        for (const std::vector<Entry> &entries : systems)
            pAppliance->addDescription(entries);
        return pAppliance;
    }
    /** The texts of column 0 under the parent, in the model's order. */
    static QStringList rowTexts(const QAbstractItemModel *pModel, const QModelIndex &parentIdx = QModelIndex())
    {
        QStringList texts;
        for (int i = 0; i < pModel->rowCount(parentIdx); ++i)
            texts << pModel->index(i, 0, parentIdx).data().toString();
        return texts;
    }
    void expectNoMessages() const
    {
        for (const Shown &shown : m_pRecorder->shown)
            ADD_FAILURE() << shown.strText.toStdString();
    }

    fakeapi::Counts m_start;
    fakeapi::Object<appliancefakes::Root> *m_pRoot = nullptr;
    Recorder *m_pRecorder = nullptr;
};
