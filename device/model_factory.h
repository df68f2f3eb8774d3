// Model classes by their class name, as the model table names them.
#pragma once
class CScanner;

using ModelFactory = CScanner* (*)();
constexpr const char* kModelClassCWN640_DPI200with300X200 = "CWN640_DPI200with300X200";

// The factory of a model class, or null for an unknown name.
ModelFactory FindModelFactory(const char* className);
