// A small in-memory record store for the record-store tests: its columns come
// from a list of specifications, and it opens by laying them out.
#pragma once

#include <cstring>
#include <functional>
#include <vector>

#include "runtime/MemDataStore.h"

namespace ombrix::test {

// Lets a test describe columns as a list, open a store on them and move integers in and out by
// column name. CreateFieldDescs turns the specs into descriptors, and InternalOpen runs the test's
// hook and then InitFields. TRecBuf takes its size from the store when it is made, so the layout
// must exist by then.
struct TFieldSpec {
  const char* Name;
  uint16_t DataType;
  uint16_t Length = 0;
  uint16_t Scale = 0;
  TFieldDescKind Kind = TFieldDescKind::fdkData;
};

class TTestMemData : public TMemData {
public:
  explicit TTestMemData(std::vector<TFieldSpec> specs = {}) : Specs(std::move(specs)) {}
  // Called here and not left to the base destructor, since virtual calls reach this class's
  // overrides only while this part still exists.
  ~TTestMemData() override { DestroyData(); }

  std::vector<TFieldSpec> Specs;
  std::function<void()> OnInternalOpen;
  int InternalCloseCount = 0;
  int FetchCount = 0;

  using TMemData::FreeData;
  using TMemData::InitData;

  bool Fetch(bool fetchBack) override {
    ++FetchCount;
    return TMemData::Fetch(fetchBack);
  }

protected:
  void CreateFieldDescs() override {
    for (const TFieldSpec& s : Specs) {
      auto f = CreateFieldDesc();
      f->Name = s.Name;
      f->SetDataType(s.DataType);
      f->Length = s.Length;
      f->Scale = s.Scale;
      f->Size = GetBufferSize(s.DataType, s.Length);
      f->FieldDescKind = s.Kind;
      // The count before adding, plus one, numbers the columns from 1.
      f->FieldNo = static_cast<uint16_t>(Fields().Count() + 1);
      Fields().Add(std::move(f));
    }
  }
  void InternalOpen(bool) override {
    if (OnInternalOpen) OnInternalOpen();
    InitFields();
  }
  void InternalClose() override { ++InternalCloseCount; }
};

// A record buffer of a store's size that frees itself.
class TRecBuf {
public:
  // The extra byte keeps the vector from being empty when both sizes are 0.
  explicit TRecBuf(const TData& data)
      : FBytes(static_cast<size_t>(data.RecordSize) + static_cast<size_t>(data.CalcRecordSize) + 1, 0) {}
  void* Get() { return FBytes.data(); }
  operator void*() { return FBytes.data(); }

private:
  std::vector<uint8_t> FBytes;
};

inline void PutInt(TData& d, void* rec, const char* name, int32_t v) {
  d.PutField(*d.FieldByName(name), rec, &v, 0);
}
inline int32_t GetInt(TData& d, void* rec, const char* name) {
  int32_t v = 0;
  uint16_t len = 0;
  bool blank = false;
  d.GetField(*d.FieldByName(name), rec, &v, len, false, blank);
  // NULL reads as -1, so a stored -1 cannot be told from it.
  return blank ? -1 : v;
}

}  // namespace ombrix::test
