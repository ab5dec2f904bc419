#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QStringList>
#include <functional>

#include "ui/page_host/page_controller.h"
#include "ui/page_host/page_registry.h"
#include "ui/training/teacher_source_controller.h"

namespace pavlune {

class PersonaStore;

// What the training page takes from the start-up services besides its requests.
struct TrainingServices {
    ModelRegistry* registry = nullptr;    // the teacher source's lists; may be null
    QString dataFolder;                   // its "models" and "downloads" hold the local weights
    std::function<bool()> connected;      // whether the bridge reaches the backend
    PageRegistry* pages = nullptr;        // opens the traces and the distilled models pages
};

// The training settings page "训练设置": the sandbox environment and quota of the backend's sandbox
// policy, the number of work traces, the distillation over the chat history, and (in its teacher
// source) where the teacher model comes from.
class TrainingPageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the page registry makes the training page's controller")
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(QStringList environments READ environments CONSTANT)
    Q_PROPERTY(QString environment READ environment NOTIFY changed)
    Q_PROPERTY(QString cpu READ cpu WRITE setCpu NOTIFY changed)
    Q_PROPERTY(QString memory READ memory WRITE setMemory NOTIFY changed)
    Q_PROPERTY(QString timeout READ timeout WRITE setTimeout NOTIFY changed)
    Q_PROPERTY(QString exceedAction READ exceedAction WRITE setExceedAction NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QString policySource READ policySource NOTIFY changed)
    Q_PROPERTY(int traceCount READ traceCount NOTIFY changed)
    Q_PROPERTY(int distillPairs READ distillPairs NOTIFY changed)
    Q_PROPERTY(QString corpusText READ corpusText NOTIFY changed)
    Q_PROPERTY(bool distilling READ distilling NOTIFY changed)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY changed)
    Q_PROPERTY(QString resultName READ resultName NOTIFY changed)
    Q_PROPERTY(QString resultLine READ resultLine NOTIFY changed)
    Q_PROPERTY(QString lastError READ lastError NOTIFY changed)
    Q_PROPERTY(pavlune::TeacherSourceController* teacher READ teacher CONSTANT)
    Q_PROPERTY(pavlune::PageRegistry* pages READ pages CONSTANT)
public:
    static inline const QString kBuiltinEnvironment = QStringLiteral("内置沙箱");

    TrainingPageController(PersonaStore& store, TrainingServices services, PageRequest request,
                           QObject* parent = nullptr);

    bool connected() const { return _services.connected && _services.connected(); }
    QStringList environments() const;
    QString environment() const { return _environment; }
    QString cpu() const { return _cpu; }
    void setCpu(const QString& text);
    QString memory() const { return _memory; }
    void setMemory(const QString& text);
    QString timeout() const { return _timeout; }
    void setTimeout(const QString& text);
    QString exceedAction() const { return _exceedAction; }
    void setExceedAction(const QString& action);
    bool saving() const { return _saving; }
    QString policySource() const { return _policySource; }
    int traceCount() const { return _traceCount; }
    int distillPairs() const { return _distillPairs; }
    QString corpusText() const;
    bool distilling() const { return _distilling; }
    bool hasResult() const { return _result.has_value(); }
    QString resultName() const;
    QString resultLine() const;
    QString lastError() const { return _lastError; }
    TeacherSourceController* teacher() const { return _teacher; }
    PageRegistry* pages() const { return _services.pages; }

    // The three loads the page starts once it shows, side by side.
    Q_INVOKABLE void start();
    Q_INVOKABLE void reloadTraces() { loadTraces(); }
    Q_INVOKABLE void applyEnvironment(const QString& name);
    Q_INVOKABLE void savePolicy();
    Q_INVOKABLE void runDistill();

    QCoro::Task<> loadPolicy();
    QCoro::Task<> loadTraces();
    QCoro::Task<> loadCorpus();
    QCoro::Task<> applyEnvironmentNow(QString name);
    QCoro::Task<> savePolicyNow();
    QCoro::Task<> runDistillNow();

signals:
    void changed();
    void toast(const QString& text, bool error);

private:
    void _setField(QString& field, const QString& text);
    void _showToast(const QString& text, bool error = false);

    PersonaStore& _store;
    TrainingServices _services;
    TeacherSourceController* _teacher;
    QString _environment = kBuiltinEnvironment;
    // Whether the environment shown is the backend's (loaded or switched): only then does a quota
    // save send it, so a save after a failed load never moves the backend to the default.
    bool _environmentKnown = false;
    QString _cpu = QStringLiteral("50");
    QString _memory = QStringLiteral("128");
    QString _timeout = QStringLiteral("5");
    QString _exceedAction = QStringLiteral("refuse");
    bool _saving = false;
    QString _policySource = QStringLiteral("默认值");
    int _traceCount = 0;
    int _dialogTurns = 0;
    int _distillPairs = 0;
    int _minPairs = 3;
    bool _distilling = false;
    std::optional<Json> _result;
    QString _lastError;
};

}  // namespace pavlune
