/*
 * Looks a model class name up in a fixed list by exact, case-sensitive comparison and returns its
 * factory. A null or unlisted name yields null.
 */
#include "device/model_factory.h"

#include <cstring>

#include "device/model_cwn640_dpi200with300x200.h"

namespace {
struct ModelClass {
    const char* name;
    ModelFactory factory;
};
const ModelClass kModelClasses[] = {
    {kModelClassCWN640_DPI200with300X200, &CWN640_DPI200with300X200::Create},
};
}  // namespace

ModelFactory FindModelFactory(const char* className) {
    if (!className) return nullptr;
    for (const ModelClass& m : kModelClasses)
        if (std::strcmp(m.name, className) == 0) return m.factory;
    return nullptr;
}
