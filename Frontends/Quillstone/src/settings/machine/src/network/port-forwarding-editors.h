// The cell editors of the port-forwarding table, one per cell type, each moving its value
// through a USER property so that a standard item editor creator can drive it; and the
// validator of the address cells.
#pragma once

#include <settings/machine/UIPortForwardingRule.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QValidator>

/** Accepts an address (or the empty mask "..."), lets a prefix of one through as intermediate. */
class IPValidator : public QValidator
{
    Q_OBJECT

public:
    using QValidator::QValidator;
    State validate(QString &strInput, int &iPosition) const override;
};

class NameEditor : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(NameData name READ name WRITE setName USER true)

public:
    explicit NameEditor(QWidget *pParent = nullptr);
    NameData name() const { return NameData{text()}; }
    void setName(const NameData &name) { setText(name.value); }
};

class ProtocolEditor : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(KNATProtocol protocol READ protocol WRITE setProtocol USER true)

public:
    explicit ProtocolEditor(QWidget *pParent = nullptr);
    KNATProtocol protocol() const;
    /** A value no item holds leaves the current item alone. */
    void setProtocol(KNATProtocol enmProtocol);
};

class IPEditor : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(IpData ip READ ip WRITE setIp USER true)

public:
    explicit IPEditor(QWidget *pParent = nullptr);
    /** The bare mask (nothing typed) reads as an empty address. */
    IpData ip() const;
    void setIp(const IpData &ip) { setText(ip.value); }
};

class PortEditor : public QSpinBox
{
    Q_OBJECT
    Q_PROPERTY(PortData port READ port WRITE setPort USER true)

public:
    explicit PortEditor(QWidget *pParent = nullptr);
    PortData port() const { return PortData{quint16(value())}; }
    void setPort(const PortData &port) { setValue(port.value); }
};
