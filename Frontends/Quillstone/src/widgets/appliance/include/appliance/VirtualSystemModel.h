// VirtualSystemModel: the virtual system descriptions of an appliance as a tree: one row per
// virtual system, below it one row per description entry, and the disk images below the
// controller they hang on. Column 2 holds the value that will be used; the items edit it with
// an editor suited to the entry's type and write the final values back into the descriptions.
#pragma once

#include "QuilGuiWrappers.h"

#include <QAbstractItemModel>
#include <QList>
#include <QStyleOptionViewItem>

enum ModelItemType
{
    RootType = 0,
    VirtualSystemType = 1,
    HardwareType = 2
};

enum VirtualSystemSection
{
    DescriptionSection = 0,
    OriginalValueSection = 1,
    ConfigValueSection = 2
};

enum VirtualSystemRole
{
    TypeRole = Qt::UserRole,
    ModifiedRole
};

class ModelItem
{
public:
    ModelItem(int iNumber, ModelItemType enmType, ModelItem *pParent);
    virtual ~ModelItem();
    ModelItem(const ModelItem &) = delete;
    ModelItem &operator=(const ModelItem &) = delete;

    ModelItem *child(int iRow) const { return iRow >= 0 && iRow < m_children.size() ? m_children.at(iRow) : nullptr; }
    int childCount() const { return m_children.size(); }
    void appendChild(ModelItem *pChild) { m_children << pChild; }
    /** The position in the parent's list; 0 for the root, -1 when not found. */
    int row() const;
    ModelItem *parent() const { return m_pParent; }
    ModelItemType type() const { return m_enmType; }
    int columnCount() const { return 3; }
    int number() const { return m_iNumber; }

    virtual Qt::ItemFlags itemFlags(int iColumn) const;
    virtual bool setData(int iColumn, const QVariant &value, int iRole);
    virtual QVariant data(int iColumn, int iRole) const;
    virtual QWidget *createEditor(QWidget *pParent, const QStyleOptionViewItem &option, const QModelIndex &idx) const;
    virtual bool setEditorData(QWidget *pEditor, const QModelIndex &idx) const;
    virtual bool setModelData(QWidget *pEditor, QAbstractItemModel *pModel, const QModelIndex &idx);
    virtual void restoreDefaults() {}
    virtual void putBack(QVector<BOOL> &enabled, QVector<QString> &values, QVector<QString> &extraValues);

private:
    int m_iNumber;
    ModelItemType m_enmType;
    ModelItem *m_pParent;
    QList<ModelItem *> m_children;
};

class VirtualSystemItem : public ModelItem
{
public:
    VirtualSystemItem(int iNumber, const CVirtualSystemDescription &desc, ModelItem *pParent);
    QVariant data(int iColumn, int iRole) const override;
    void putBack(QVector<BOOL> &enabled, QVector<QString> &values, QVector<QString> &extraValues) override;

private:
    CVirtualSystemDescription m_desc;
};

class HardwareItem : public ModelItem
{
public:
    HardwareItem(int iNumber, KVirtualSystemDescriptionType enmType, const QString &strRef,
                 const QString &strOrigValue, const QString &strConfigValue, const QString &strExtraConfigValue,
                 ModelItem *pParent);

    Qt::ItemFlags itemFlags(int iColumn) const override;
    bool setData(int iColumn, const QVariant &value, int iRole) override;
    QVariant data(int iColumn, int iRole) const override;
    QWidget *createEditor(QWidget *pParent, const QStyleOptionViewItem &option, const QModelIndex &idx) const override;
    bool setEditorData(QWidget *pEditor, const QModelIndex &idx) const override;
    bool setModelData(QWidget *pEditor, QAbstractItemModel *pModel, const QModelIndex &idx) override;
    void restoreDefaults() override;
    void putBack(QVector<BOOL> &enabled, QVector<QString> &values, QVector<QString> &extraValues) override;

    KVirtualSystemDescriptionType descriptionType() const { return m_enmType; }

private:
    bool isCheckable() const;
    bool isEditable() const;

    KVirtualSystemDescriptionType m_enmType;
    QString m_strRef;
    QString m_strOrigValue;
    QString m_strConfigValue;
    QString m_strConfigDefaultValue;
    QString m_strExtraConfigValue;
    Qt::CheckState m_checkState = Qt::Checked;
    bool m_fModified = false;
};

class VirtualSystemModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    VirtualSystemModel(const QVector<CVirtualSystemDescription> &descriptions, QObject *pParent = nullptr);
    ~VirtualSystemModel() override;

    QModelIndex index(int iRow, int iColumn, const QModelIndex &parentIdx = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &idx) const override;
    int rowCount(const QModelIndex &parentIdx = QModelIndex()) const override;
    int columnCount(const QModelIndex &parentIdx = QModelIndex()) const override;
    QVariant data(const QModelIndex &idx, int iRole) const override;
    bool setData(const QModelIndex &idx, const QVariant &value, int iRole) override;
    Qt::ItemFlags flags(const QModelIndex &idx) const override;
    QVariant headerData(int iSection, Qt::Orientation enmOrientation, int iRole) const override;
    QModelIndex buddy(const QModelIndex &idx) const override;

    /** Back to the values and check boxes after construction, below the parent (all: invalid). */
    void restoreDefaults(const QModelIndex &parentIdx = QModelIndex());
    /** Writes every description's final values. */
    void putBack();

private:
    ModelItem *itemOf(const QModelIndex &idx) const;

    ModelItem *m_pRootItem;
};

/**
 * The disk path that follows a machine rename: the old name is replaced where it is a whole
 * path component, and at the start of the file name when a character that is neither letter
 * nor digit follows it ("/data/a/a-disk1.qdi" to "/data/web/web-disk1.qdi"; "/data/ab/xa.qdi"
 * stays). Case-sensitive; an empty old name changes nothing.
 */
QString diskPathAfterRename(const QString &strPath, const QString &strOldName, const QString &strNewName);
