import QtQuick
import Pavlune.Design
import Pavlune.Composer

// The training settings page; its sections come with the model pages.
PvaPage {
    title: "训练设置"
}
