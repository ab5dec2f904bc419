import QtQuick
import Pavlune
import PavluneUi

// The training settings page; its sections come with the model pages.
PvaPage {
    title: "训练设置"
}
