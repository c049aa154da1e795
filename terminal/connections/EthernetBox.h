#pragma once

#include <QDialog>

namespace Ui {
class EthernetBox;
}

// The host/port dialog. It has no logic of its own: the network connection
// kinds fill its fields, show it modally and read the fields back.
class EthernetBox : public QDialog
{
    Q_OBJECT

public:
    explicit EthernetBox(QWidget* parent = nullptr);
    ~EthernetBox() override;

    // Designed place on the screen; the dialog keeps it wherever the main
    // window stands.
    static constexpr QPoint designedPos() { return QPoint(623, 304); }

    Ui::EthernetBox* ui;
};
