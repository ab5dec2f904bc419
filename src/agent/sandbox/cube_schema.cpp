/*
 * Turns the JSON capability contract into CubeSpec values that callers look up by name. The load
 * step reads the asset and hands its JSON to parse, which takes the contract-wide flag through
 * strictBool and sends each object under "cubes" to parseCube. A root that is not an object, or a
 * flag that is not a boolean, raises CubeContractError, while a "cubes" or "requires" of the wrong
 * shape just counts as empty.
 */
#include "agent/sandbox/cube_schema.h"

#include <QFile>

namespace pavlune {

namespace {

// A JSON boolean as it is; absent or null is false; anything else is an error, so the text "true"
// or the number 1 can never switch a flag on.
bool strictBool(const Json& object, const char* key, const QString& field) {
    const Json value = valueAt(object, key);
    if (value.is_null())
        return false;
    if (!value.is_boolean()) {
        throw CubeContractError(QStringLiteral("契约字段 \"") + field +
                                "\" 必须是严格布尔值，收到: " + value.type_name());
    }
    return value.get<bool>();
}

CubeSpec parseCube(const std::string& name, const Json& cube) {
    CubeSpec spec;
    spec.name = qs(name);
    const Json required = valueAt(cube, "requires");
    if (required.is_array()) {
        for (const Json& capability : required)
            spec.requirements << textOf(capability);
    }
    spec.backend = textAt(cube, "backend", kBuiltinBackend);
    // The cube's name goes into the label so the error tells which flag is bad: for a cube "read"
    // it shows "read.allowDegrade", for the root flag plain "allowDegrade".
    spec.allowDegrade = strictBool(cube, "allowDegrade", spec.name + ".allowDegrade");
    return spec;
}

}  // namespace

CubeContractError::CubeContractError(const QString& message)
    : std::runtime_error(u8("CubeContractError: " + message)), _message(message) {}

// An exception thrown in this coroutine is kept in the task and reaches the caller when it awaits
// the result.
QCoro::Task<CubeContract> CubeContract::load() {
    QFile asset(kAssetPath);
    if (!asset.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(
            u8(QStringLiteral("无法读取资源 ") + kAssetPath + "（" + asset.errorString() + "）"));
    }
    const QByteArray text = asset.readAll();
    co_return parse(parseJson(text));
}

CubeContract CubeContract::parse(const Json& root) {
    if (!root.is_object())
        throw CubeContractError("cube_schema.json 根节点不是对象");
    CubeContract contract;
    contract.allowDegrade = strictBool(root, "allowDegrade", "allowDegrade");
    const Json cubes = valueAt(root, "cubes");
    if (!cubes.is_object())
        return contract;
    for (auto it = cubes.begin(); it != cubes.end(); ++it) {
        // An entry that is not an object is dropped without an error, so find later gives nullptr
        // for its name.
        if (it.value().is_object())
            contract.cubes.push_back(parseCube(it.key(), it.value()));
    }
    return contract;
}

// The pointer refers into the cubes vector, so it must not outlive the contract or a change to
// that vector.
const CubeSpec* CubeContract::find(const QString& name) const {
    for (const CubeSpec& cube : cubes) {
        if (cube.name == name)
            return &cube;
    }
    return nullptr;
}

QStringList CubeContract::names() const {
    QStringList list;
    for (const CubeSpec& cube : cubes)
        list << cube.name;
    return list;
}

}  // namespace pavlune
