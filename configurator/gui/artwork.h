#pragma once
// The configuration program's own pictures, drawn in code: station types,
// tool buttons, the eleven connection icons and the start picture.
#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace vanrix::qox {

enum class ToolImage {
    NewRimtoll,
    NewK2,
    ClearStation,
    Save,
    Print,
    Connect,
    Status,
    Info,
    Upload,
    Download,
    Clear,
    ConnectionStatus,
    Help,
    Export,
    Import,
};

QIcon ToolIcon(ToolImage image);
// Index 0 K2, 1 Rimtoll, as the station list's image list.
QIcon StationTypeIcon(int index);
// The connection image list: 0-2 TCP/UDP, 3 TRANS, 4 DATA, 5-7 serial,
// 8-10 e-mail; of each triple idle, negative, positive.
QPixmap ConnectionIcon(int index, int size = 16);
QImage StartPicture(int width, int height);

}  // namespace vanrix::qox
