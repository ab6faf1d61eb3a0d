#pragma once
// IPv4 address editor: four octet fields separated by dots. Typing "." or a
// third digit moves to the next field; an empty field counts as 0.
#include <QFrame>
#include <array>
#include <cstdint>

class QLineEdit;

class CIpAddressEdit : public QFrame {
    Q_OBJECT
public:
    explicit CIpAddressEdit(QWidget* parent = nullptr);

    // First octet in the most significant byte. Setting emits nothing.
    uint32_t Address() const;
    void SetAddress(uint32_t address);

    QLineEdit* Field(int i) const { return m_fields[static_cast<size_t>(i)]; }

signals:
    // The user changed one of the four fields.
    void fieldChanged(int field);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Layout();

    std::array<QLineEdit*, 4> m_fields{};
    std::array<QWidget*, 3> m_dots{};
};
