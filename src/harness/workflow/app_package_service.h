#pragma once

#include <qcoro/qcorotask.h>
#include <QSet>
#include <QString>
#include <functional>

#include "harness/core/action_table.h"
#include "harness/core/async.h"
#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;
class WorkflowEngine;

// App packages ("pva-app/1"): a persona, suggested models, a permission preset, workflows and
// knowledge libraries in one JSON document. Installing creates the workflows through the workflow
// engine and the libraries through the knowledge base, and records the install in "app_packages";
// the persona and the permissions are only recorded and handed back. Answers the topic
// "app_market".
//
// Nothing installed runs unattended: a package's workflows are stored without a schedule, and one
// with shell steps only when the package's permissions list the shell.
class AppPackageService {
public:
    // One action of the knowledge base ("create", "ingest_text") with its payload, to its reply.
    using Knowledge = std::function<QCoro::Task<Json>(QString action, Json payload)>;

    static const QString kPermissionsNote;
    static const QString kPaymentNote;
    static const QString kDeleteNote;

    // `knowledge` may be empty: every library of a package then becomes an error entry.
    AppPackageService(HarnessStore& store, WorkflowEngine& workflows, Knowledge knowledge);
    ~AppPackageService();
    AppPackageService(const AppPackageService&) = delete;
    AppPackageService& operator=(const AppPackageService&) = delete;

    // The topic: the payload's "action" ("list" when it has none).
    QCoro::Task<Json> dispatch(Json payload) const;

private:
    class InstallMark;

    void _fillActions();
    Json _list() const;
    QCoro::Task<Json> _install(Json value);
    // Creates the package's workflows; answers their ids and adds a text per failure to `errors`.
    QCoro::Task<Json> _createWorkflows(Json package, Json* errors);
    QCoro::Task<Json> _createLibraries(Json package, Json* errors);
    Json _export(const Json& payload) const;
    Json _delete(const Json& payload) const;

    HarnessStore& _store;
    WorkflowEngine& _workflows;
    Knowledge _knowledge;
    ActionTable _actions;
    // Names of the packages being installed: a second install of one of them is refused like one
    // of an installed name.
    QSet<QString> _installing;
    // Last: an install still waiting when the service goes must not touch it afterwards.
    Lifeline _lifeline;
};

}  // namespace pavlune
