pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Pavlune.Design
import Pavlune.AccountOps

// "账号运营": publishing accounts, their drafts that a person submits, approves and then publishes,
// the platform rules, and the newest entries of the append-only audit log.
PvaPage {
    id: root
    objectName: "accountOpsPage"
    property AccountOpsPageController controller
    title: "账号运营"

    readonly property bool idle: !root.controller.loading && !root.controller.busy

    function toneColor(tone) {
        return tone === "orange" ? Pva.orange : tone === "primary" ? Pva.primary : tone === "red" ? Pva.red
             : tone === "green" ? Pva.green : Pva.textSub
    }
    function addAccount() {
        const dialog = PvaKit.form(root, "添加账号", [
            { key: "channel", label: "渠道", hint: "渠道，如 wechat / feishu / x" },
            { key: "name", label: "账号名称", hint: "账号名称" },
            { key: "ref", label: "凭据引用", hint: "凭据引用，如 env:WECHAT_TOKEN（绝不填明文密钥）" }
        ], "保存")
        dialog.finished.connect(function (confirmed) {
            if (confirmed === true)
                root.controller.addAccount(dialog.values.channel, dialog.values.name, dialog.values.ref)
        })
    }
    function createDraft() {
        if (!root.controller.canCreateDraft())
            return
        const accounts = root.controller.draftAccounts
        const dialog = PvaKit.form(root, "新建草稿", [
            { key: "account", label: "账号", kind: "choice", options: accounts.map(a => a.label), value: accounts[0].label },
            { key: "content", label: "正文内容", kind: "multiline", hint: "正文内容" },
            { key: "media", label: "素材路径，每行一个（可选）", kind: "multiline", hint: "素材路径，每行一个（可选）" },
            { key: "target", label: "发布目标（可选，默认渠道）", hint: "发布目标（可选，默认渠道）" },
            { key: "schedule", label: "排期时间 ISO8601（可选，如 2026-11-18T09:00:00）", hint: "排期时间 ISO8601（可选，如 2026-11-18T09:00:00）" }
        ], "保存草稿")
        dialog.finished.connect(function (confirmed) {
            if (confirmed !== true)
                return
            const chosen = accounts.find(a => a.label === dialog.values.account)
            root.controller.createDraft(chosen ? chosen.id : accounts[0].id, dialog.values.content, dialog.values.media,
                                        dialog.values.schedule, dialog.values.target)
        })
    }
    function removeAccount(id) {
        const dialog = PvaKit.confirm(root, root.controller.removeTitle(id), "仅删除账号配置，历史草稿与审计日志保留。", "移除")
        dialog.finished.connect(function (yes) {
            if (yes)
                root.controller.remove(id)
        })
    }
    function reject(id) {
        const dialog = PvaKit.form(root, "驳回草稿", [
            { key: "reason", label: "驳回原因（可选）", kind: "multiline", hint: "驳回原因（可选）" }
        ], "驳回")
        dialog.finished.connect(function (confirmed) {
            if (confirmed === true)
                root.controller.reject(id, dialog.values.reason)
        })
    }

    Component.onCompleted: {
        if (!root.controller)
            return
        root.controller.toast.connect(toast.show)
        root.controller.load()
    }

    actions: [
        DudIconButton {
            objectName: "opsNewDraft"
            iconName: "post_add"
            tooltip: "新建草稿"
            enabled: root.idle
            onTapped: root.createDraft()
        },
        DudIconButton {
            objectName: "opsAddAccount"
            iconName: "person_add"
            tooltip: "添加账号"
            enabled: root.idle
            onTapped: root.addAccount()
        },
        DudIconButton {
            objectName: "opsRefresh"
            iconName: "refresh"
            tooltip: "刷新"
            enabled: root.idle
            onTapped: root.controller.refresh()
        }
    ]

    PvaToast { id: toast; duration: 3000; replace: true }

    ProgressRing {
        anchors.centerIn: parent
        width: 24
        height: 24
        color: Pva.primary
        visible: root.controller.loading
    }
    ScrollView {
        anchors.fill: parent
        visible: !root.controller.loading
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: 10
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.controller.error.length > 0
                PvaText { objectName: "opsError"; width: parent.width; text: root.controller.error; color: Pva.red }
            }
            PvaGroupTitle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; title: root.controller.accountsTitle }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.controller.accounts.length === 0
                PvaEmpty { width: parent.width; icon: "person"; text: "还没有账号\n添加时只填写凭据引用，不保存明文密钥" }
            }
            Repeater {
                model: root.controller.accounts
                delegate: PvaCard {
                    id: account
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    RowLayout {
                        width: parent.width
                        spacing: 10
                        Rectangle {
                            implicitWidth: 36
                            implicitHeight: 36
                            radius: 11
                            color: account.modelData.enabled ? Pva.iconBlueBg : Qt.rgba(Pva.red.r, Pva.red.g, Pva.red.b, 0.1)
                            PvaIcon { anchors.centerIn: parent; name: "alternate_email"; color: account.modelData.enabled ? Pva.iconBlue : Pva.red }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            RowLayout {
                                spacing: 6
                                PvaText { Layout.fillWidth: true; text: account.modelData.name; elide: Text.ElideRight; maximumLineCount: 1; font.weight: Font.DemiBold }
                                PvaTag { text: account.modelData.channel }
                                PvaTag { visible: !account.modelData.enabled; text: "已停用"; tint: Pva.red }
                            }
                            PvaText { Layout.fillWidth: true; text: account.modelData.credential; textStyle: Pva.sub; elide: Text.ElideRight; maximumLineCount: 1 }
                        }
                        Switch {
                            objectName: "opsToggle_" + account.index
                            checked: account.modelData.enabled
                            enabled: !root.controller.busy
                            Accessible.name: "启用 " + account.modelData.name
                            onToggled: {
                                checked = Qt.binding(() => account.modelData.enabled)
                                root.controller.toggle(account.modelData.id)
                            }
                        }
                        DudIconButton {
                            objectName: "opsRemove_" + account.index
                            iconName: "delete"
                            color: Pva.red
                            tooltip: "移除"
                            Accessible.name: "移除 " + account.modelData.name
                            enabled: !root.controller.busy
                            onTapped: root.removeAccount(account.modelData.id)
                        }
                    }
                }
            }
            PvaGroupTitle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; title: root.controller.draftsTitle }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.controller.drafts.length === 0
                PvaEmpty { width: parent.width; icon: "article"; text: "还没有草稿\n新建后需提交并由人工审批" }
            }
            Repeater {
                model: root.controller.drafts
                delegate: PvaCard {
                    id: draft
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    ColumnLayout {
                        width: parent.width
                        spacing: 4
                        RowLayout {
                            PvaText { Layout.fillWidth: true; text: draft.modelData.account; font.weight: Font.DemiBold }
                            PvaTag { objectName: "opsDraftStatus_" + draft.index; text: draft.modelData.status; tint: root.toneColor(draft.modelData.tone) }
                        }
                        PvaText { Layout.fillWidth: true; text: draft.modelData.content; maximumLineCount: 4; elide: Text.ElideRight }
                        PvaText {
                            Layout.fillWidth: true
                            visible: draft.modelData.media.length > 0
                            text: draft.modelData.media
                            textStyle: Pva.sub
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        PvaText { Layout.fillWidth: true; text: draft.modelData.details; textStyle: Pva.caption }
                        PvaText {
                            objectName: "opsDraftError_" + draft.index
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            Layout.fillWidth: true
                            visible: draft.modelData.error.length > 0
                            text: draft.modelData.error
                            font.pixelSize: 11
                            color: Pva.red
                        }
                        RowLayout {
                            Layout.alignment: Qt.AlignRight
                            spacing: 8
                            PvaButton {
                                objectName: "opsSubmit_" + draft.index
                                visible: draft.modelData.actions === "submit"
                                label: "提交审批"
                                filled: true
                                iconName: "send"
                                onTapped: root.controller.submit(draft.modelData.id)
                            }
                            PvaButton {
                                objectName: "opsReject_" + draft.index
                                visible: draft.modelData.actions === "review"
                                label: "驳回"
                                tint: Pva.red
                                iconName: "close"
                                onTapped: {
                                    if (!root.controller.busy)
                                        root.reject(draft.modelData.id)
                                }
                            }
                            PvaButton {
                                objectName: "opsApprove_" + draft.index
                                visible: draft.modelData.actions === "review"
                                label: "人工通过"
                                filled: true
                                iconName: "verified"
                                onTapped: root.controller.approve(draft.modelData.id)
                            }
                            PvaButton {
                                objectName: "opsPublish_" + draft.index
                                visible: draft.modelData.actions === "publish"
                                label: "发布"
                                filled: true
                                tint: Pva.green
                                iconName: "publish"
                                onTapped: root.controller.publish(draft.modelData.id)
                            }
                        }
                    }
                }
            }
            PvaGroupTitle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; title: "平台规则（只读）" }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                ColumnLayout {
                    width: parent.width
                    spacing: 6
                    Repeater {
                        model: ["不刷量：不购买或伪造阅读、点赞、评论、粉丝、播放等数据",
                                "不造假：不虚构用户评价、销量、效果或平台认证",
                                "遵守平台规则：发布前核对广告标识、版权与敏感词要求",
                                "人工确认：草稿必须经人工 approve 后才允许调用发布通道"]
                        delegate: RowLayout {
                            id: rule
                            required property string modelData
                            Layout.fillWidth: true
                            PvaIcon { name: "info_outline"; size: 16; color: Pva.textSub }
                            PvaText { Layout.fillWidth: true; text: rule.modelData; textStyle: Pva.sub }
                        }
                    }
                    PvaText { Layout.fillWidth: true; text: "发布必须由人工 approve；本页没有自动发布 / 刷量开关。"; textStyle: Pva.caption }
                }
            }
            PvaGroupTitle { Layout.fillWidth: true; Layout.leftMargin: 16; Layout.rightMargin: 16; title: root.controller.auditTitle }
            PvaCard {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.controller.audit.length === 0
                PvaEmpty { width: parent.width; icon: "history"; text: "暂无审计记录" }
            }
            Repeater {
                model: root.controller.audit
                delegate: PvaCard {
                    id: entry
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    RowLayout {
                        width: parent.width
                        spacing: 10
                        PvaIcon { name: "history"; color: Pva.textSub }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            PvaText { Layout.fillWidth: true; text: entry.modelData.title; font.weight: Font.DemiBold }
                            PvaText { Layout.fillWidth: true; text: entry.modelData.subtitle; textStyle: Pva.caption }
                        }
                    }
                }
            }
            Item { Layout.fillWidth: true; implicitHeight: 72 }
        }
    }
    PvaToastView { toast: toast }
}
