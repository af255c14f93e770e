// Reader for the compiled type-library format ("MSFT"). The file is a fixed
// header, one offset per type description, a directory of 15 segments (type
// descriptions, import tables, reference table, GUID/name/string tables,
// type descriptors, array descriptors, custom data) and, after them, one
// block of function and variable records per type description.
//
// Every offset and length is checked against the bytes actually present
// before it is used; malformed input gives TYPE_E_INVDATAREAD.
#include <cstring>
#include <new>

#include "typelib_model.h"

namespace kerf::typelib {
namespace {

constexpr uint32_t kMsftMagic = 0x5446534D;  // "MSFT"
constexpr uint32_t kSltgMagic = 0x47544C53;  // "SLTG", the older format
constexpr uint32_t kMsftVersion = 0x00010002;
constexpr size_t kHeaderSize = 0x54;
constexpr uint32_t kHelpDllFlag = 0x100;
constexpr size_t kSegmentCount = 15;
// Only the first two words of an entry, offset and length, are used; the rest is stepped over.
constexpr size_t kSegmentEntrySize = 16;
constexpr size_t kImportEntrySize = 12;
constexpr size_t kRefEntrySize = 16;
constexpr size_t kGuidEntrySize = 24;
constexpr size_t kFuncFixedSize = 24;
constexpr size_t kVarFixedSize = 20;
constexpr size_t kParamEntrySize = 12;
// Type() accepts depths 0 to 16, so a chain of pointers, safe arrays and arrays can be at most 17
// nodes long.
constexpr int kMaxTypeDepth = 16;
constexpr uint32_t kImportGuidIsOffset = 0x10000;
constexpr uint32_t kFuncHasDefaults = 0x1000;

enum SegmentIndex {
    kTypeInfoSeg = 0,
    kImportInfoSeg = 1,
    kRefSeg = 3,
    kGuidSeg = 5,
    kNameSeg = 7,
    kStringSeg = 8,
    kTypeDescSeg = 9,
    kArrayDescSeg = 10,
    kCustDataSeg = 11,
};

// Thrown by a failed bounds check or an impossible value at any depth of the parse, and turned
// into TYPE_E_INVDATAREAD in ReadTypeLibrary. It must not escape from there, as callers expect an
// HRESULT.
struct InvalidData {};

// A bounds-checked little-endian view of a byte range.
class Bytes {
public:
    // An empty view stands for an absent segment: a read of one or more bytes from it throws, so
    // no separate presence test is needed.
    Bytes() = default;
    Bytes(const unsigned char* data, size_t size) : data_(data), size_(size) {}

    size_t size() const { return size_; }
    // Offsets arrive as signed 64-bit values, so a negative 32-bit offset from the file stays
    // negative and is refused. The length is compared with what remains after the offset instead
    // of adding the two, which could wrap. With size 100, offset 90 and length 20, 20 is more than
    // the remaining 10 and the answer is false.
    bool Has(int64_t offset, int64_t length) const {
        return offset >= 0 && length >= 0 && uint64_t(offset) <= size_ &&
               uint64_t(length) <= size_ - uint64_t(offset);
    }
    void Need(int64_t offset, int64_t length) const {
        if (!Has(offset, length)) throw InvalidData{};
    }
    // The result points into the same memory and owns nothing. Offsets into it start again from
    // zero, and its own size limits later reads, so a record cannot be read past its stated end.
    Bytes Sub(int64_t offset, int64_t length) const {
        Need(offset, length);
        return Bytes(data_ + offset, size_t(length));
    }
    uint8_t U8(int64_t offset) const {
        Need(offset, 1);
        return data_[offset];
    }
    uint16_t U16(int64_t offset) const {
        Need(offset, 2);
        return uint16_t(data_[offset] | (data_[offset + 1] << 8));
    }
    uint32_t U32(int64_t offset) const {
        Need(offset, 4);
        // Each byte is widened to unsigned before the shift; a byte of 0x80 or more shifted by 24
        // as a plain int would run into the sign bit.
        return uint32_t(data_[offset]) | (uint32_t(data_[offset + 1]) << 8) |
               (uint32_t(data_[offset + 2]) << 16) | (uint32_t(data_[offset + 3]) << 24);
    }
    int32_t I32(int64_t offset) const { return int32_t(U32(offset)); }
    uint64_t U64(int64_t offset) const {
        return uint64_t(U32(offset)) | (uint64_t(U32(offset + 4)) << 32);
    }
    // 8-bit text as stored; the library's characters are taken as Latin-1.
    std::u16string Text(int64_t offset, int64_t length) const {
        // The check comes before the reserve, so a huge length taken from the file is refused
        // before memory is requested for it.
        Need(offset, length);
        std::u16string out;
        out.reserve(size_t(length));
        for (int64_t i = 0; i < length; ++i) out.push_back(char16_t(data_[offset + i]));
        return out;
    }

private:
    const unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

// Holds the state of one parse. The methods depend on order: ReadHeader fills the segment views
// and the type count, ReadImports the import size, and Ref() needs both before type descriptions
// are read. The helpers return values or throw InvalidData; they do not return error codes.
class Reader {
public:
    Reader(const unsigned char* data, size_t size) : file_(data, size), budget_(int64_t(size)) {}

    HRESULT Read(TypeLibModel& lib) {
        // The magic and version take 8 bytes; they are judged before the rest of the header, so an
        // unsupported format is reported as such even if the remainder would not parse.
        if (file_.size() < 8) return TYPE_E_INVDATAREAD;
        const uint32_t magic = file_.U32(0);
        if (magic == kSltgMagic) return TYPE_E_UNSUPFORMAT;
        if (magic != kMsftMagic) return TYPE_E_INVDATAREAD;
        if (file_.U32(4) != kMsftVersion) return TYPE_E_UNSUPFORMAT;
        ReadHeader(lib);
        ReadImports(lib);
        // The count was checked against the type-description segment in ReadHeader, so this
        // allocation is in proportion to the file. Sizing once also keeps the references taken in
        // ReadTypeInfo valid.
        lib.infos.resize(size_t(type_count_));
        for (int32_t i = 0; i < type_count_; ++i) ReadTypeInfo(lib, i);
        return S_OK;
    }

private:
    void ReadHeader(TypeLibModel& lib) {
        file_.Need(0, kHeaderSize);
        const uint32_t varflags = file_.U32(0x14);
        type_count_ = file_.I32(0x20);
        // Rejects a count whose offset table alone could not fit in the file. The table's contents
        // are not used: descriptions are found by index times record size.
        if (type_count_ < 0 || int64_t(type_count_) * 4 > int64_t(file_.size())) throw InvalidData{};
        // The directory follows the offset table, and one extra word if the help-DLL flag is set.
        // With 3 types it starts at 84 + 12 = 96, or at 100 with the flag.
        const int64_t directory = int64_t(kHeaderSize) + int64_t(type_count_) * 4 +
                                  ((varflags & kHelpDllFlag) ? 4 : 0);
        for (size_t s = 0; s < kSegmentCount; ++s) {
            const int64_t entry = directory + int64_t(s * kSegmentEntrySize);
            const int32_t offset = file_.I32(entry);
            const int32_t length = file_.I32(entry + 4);
            if (offset == -1) continue;  // absent segment
            segments_[s] = file_.Sub(offset, length);
        }
        // From here on each index below type_count_ has a whole record in the segment, which Ref()
        // relies on when it accepts a local reference.
        if (int64_t(type_count_) * kTypeInfoRecordSize > int64_t(segments_[kTypeInfoSeg].size()))
            throw InvalidData{};

        if ((varflags & 0xF) > SYS_WIN64) throw InvalidData{};
        lib.syskind = SYSKIND(varflags & 0xF);
        // Must follow the syskind assignment, from which it is derived.
        lib.pointer_size = lib.syskind == SYS_WIN64 ? 8 : 4;
        // The library GUID is required here: an offset of -1 makes Guid() throw, whereas a type
        // description may lack one.
        lib.guid = Guid(file_.I32(0x08));
        lib.lcid = file_.U32(0x10);
        const uint32_t version = file_.U32(0x18);
        // Major is the low half and minor the high half, so 0x00020001 is version 1.2.
        lib.major = WORD(version & 0xFFFF);
        lib.minor = WORD(version >> 16);
        // A library read from its compiled form is by definition on disk.
        lib.libflags = WORD(file_.U32(0x1C)) | LIBFLAG_FHASDISKIMAGE;
        lib.doc = Doc(file_.I32(0x24), file_.U32(0x2C), file_.U32(0x28));
        lib.name = Name(file_.I32(0x38));
        const int32_t help_file = file_.I32(0x3C);
        if (help_file >= 0) lib.help_file = String(help_file);
    }

    void ReadImports(TypeLibModel& lib) {
        const Bytes& seg = segments_[kImportInfoSeg];
        // The loop stops before an incomplete entry at the end, and does nothing if the segment is
        // absent.
        for (size_t offset = 0; offset + kImportEntrySize <= seg.size(); offset += kImportEntrySize) {
            ImportModel import;
            import.href = HREFTYPE(offset) | 1;
            const uint32_t flags = seg.U32(int64_t(offset));
            const int32_t guid_offset = seg.I32(int64_t(offset) + 8);
            // An import whose GUID cannot be located is still recorded, so that references to it
            // keep an entry to find. The 16 bytes tested are what Guid() needs, so the call below
            // cannot throw.
            if ((flags & kImportGuidIsOffset) && segments_[kGuidSeg].Has(guid_offset, 16)) {
                import.guid = Guid(guid_offset);
                import.guid_known = true;
            }
            lib.imports.push_back(import);
        }
        // Ref() checks import references against this, so it has to be set before the first type
        // description is read.
        import_bytes_ = seg.size();
    }

    void ReadTypeInfo(TypeLibModel& lib, int32_t index) {
        const Bytes rec = segments_[kTypeInfoSeg].Sub(int64_t(index) * kTypeInfoRecordSize,
                                                      kTypeInfoRecordSize);
        TypeInfoModel& info = lib.infos[size_t(index)];
        const uint32_t kind_bits = rec.U32(0x00);
        // Checked before the cast, and before the kind decides how datatype1 is read below.
        if ((kind_bits & 0xF) >= TKIND_MAX) throw InvalidData{};
        info.kind = TYPEKIND(kind_bits & 0xF);
        // Alignment is the five bits from 11 to 15, above the kind.
        info.cbAlignment = WORD((kind_bits >> 11) & 0x1F);
        const int32_t member_block = rec.I32(0x04);
        const uint32_t counts = rec.U32(0x18);
        const int32_t guid_offset = rec.I32(0x2C);
        if (guid_offset >= 0) info.guid = Guid(guid_offset);
        info.flags = WORD(rec.U32(0x30));
        info.name = Name(rec.I32(0x34));
        const uint32_t version = rec.U32(0x38);
        info.major = WORD(version & 0xFFFF);
        info.minor = WORD(version >> 16);
        info.doc = Doc(rec.I32(0x3C), rec.U32(0x44), rec.U32(0x40));
        const WORD impl_count = rec.U16(0x4C);
        info.cbSizeVft = rec.U16(0x4E);
        info.cbSizeInstance = rec.U32(0x50);
        // The meaning of this word depends on the kind: for a coclass, the offset of its first
        // reference-table entry; for an interface or dispinterface, the reference of its base; for
        // an alias, the encoded target type.
        const int32_t datatype1 = rec.I32(0x54);
        ReadImplementedTypes(info, impl_count, datatype1);
        if (info.kind == TKIND_ALIAS) info.alias = Type(datatype1, 0);
        // Functions are counted in the low half and variables in the high half: 0x00020005 means 5
        // functions and 2 variables.
        ReadMembers(info, member_block, counts & 0xFFFF, counts >> 16);
    }

    void ReadImplementedTypes(TypeInfoModel& info, WORD count, int32_t datatype1) {
        if (count == 0) return;
        if (info.kind == TKIND_COCLASS) {
            const Bytes& refs = segments_[kRefSeg];
            int32_t offset = datatype1;
            // The entries form a linked list through their word at offset 12. A negative link ends
            // it early, leaving fewer entries than count. A list that loops back is bounded by
            // count and by the budget charged for each step.
            for (WORD i = 0; i < count; ++i) {
                refs.Need(offset, kRefEntrySize);
                Spend(kRefEntrySize);
                info.impls.push_back({Ref(refs.I32(offset)), refs.I32(offset + 4)});
                offset = refs.I32(offset + 12);
                if (offset < 0) break;
            }
        } else if ((info.kind == TKIND_INTERFACE || info.kind == TKIND_DISPATCH) &&
                   datatype1 != -1) {
            // At most one base is recorded here, whatever the count says. Kinds other than these
            // and coclass get no entries.
            info.impls.push_back({Ref(datatype1), 0});
        }
    }

    // Member records sit in a block at an absolute file offset: a length,
    // the records, then per member its id, its name and its record offset.
    void ReadMembers(TypeInfoModel& info, int32_t block_offset, uint32_t func_count,
                     uint32_t var_count) {
        const uint32_t total = func_count + var_count;
        // Returns before block_offset is touched, so a type without members need not have a valid
        // one.
        if (total == 0) return;
        const int32_t block_length = file_.I32(block_offset);
        const Bytes block = file_.Sub(int64_t(block_offset) + 4, block_length);
        // Three parallel arrays of total words each: ids, names, record offsets, with functions
        // ahead of variables in all of them. For total 3 and i = 1, the id is at 4, the name at 16
        // and the record offset at 28.
        const Bytes index = file_.Sub(int64_t(block_offset) + 4 + block_length, int64_t(total) * 12);
        // Charged before the resizes below, so that repeated use of one index cannot first
        // allocate and then fail.
        Spend(int64_t(total) * 12);
        info.funcs.resize(func_count);
        info.vars.resize(var_count);
        for (uint32_t i = 0; i < total; ++i) {
            const MEMBERID memid = index.I32(int64_t(i) * 4);
            const int32_t name = index.I32(int64_t(total + i) * 4);
            // Relative to the start of the records, just after the length word, hence passed on
            // together with block.
            const int32_t record = index.I32(int64_t(2 * total + i) * 4);
            if (i < func_count) {
                FuncModel& func = info.funcs[i];
                func.memid = memid;
                func.name = Name(name);
                ReadFunction(block, record, func);
            } else {
                VarModel& var = info.vars[i - func_count];
                var.memid = memid;
                var.name = Name(name);
                ReadVariable(block, record, var);
            }
        }
    }

    void ReadFunction(const Bytes& block, int32_t offset, FuncModel& func) {
        block.Need(offset, kFuncFixedSize);
        // The record's size is the low half of its first word. Everything below is read through
        // rec, so a record cannot borrow bytes from the next one.
        const int64_t size = block.U32(offset) & 0xFFFF;
        const Bytes rec = block.Sub(offset, size);
        const uint32_t kinds = rec.U32(0x10);
        const uint16_t param_count = rec.U16(0x14);
        func.ret = Type(rec.I32(0x04), 0);
        func.wFuncFlags = WORD(rec.U32(0x08));
        func.oVft = SHORT(rec.U16(0x0C));
        func.cParamsOpt = SHORT(rec.U16(0x16));
        // Kind is in bits 0-2, invocation kind in bits 3-6, calling convention in bits 8-11. For
        // 0x40C that gives 4 (FUNC_DISPATCH), 1 (INVOKE_FUNC) and 4 (CC_STDCALL).
        func.funckind = FUNCKIND(kinds & 0x7);
        func.invkind = INVOKEKIND((kinds >> 3) & 0xF);
        func.callconv = CALLCONV((kinds >> 8) & 0xF);
        if (func.funckind > FUNC_DISPATCH) throw InvalidData{};
        // The invocation kinds are single-bit values, but the four-bit field can hold mixtures
        // such as 3; those are refused.
        if (func.invkind != INVOKE_FUNC && func.invkind != INVOKE_PROPERTYGET &&
            func.invkind != INVOKE_PROPERTYPUT && func.invkind != INVOKE_PROPERTYPUTREF)
            throw InvalidData{};

        const int64_t params_size = int64_t(param_count) * kParamEntrySize;
        const int64_t defaults_size = (kinds & kFuncHasDefaults) ? int64_t(param_count) * 4 : 0;
        // The optional words have no count of their own; they are what remains between the fixed
        // part and the tables at the end. With size 80, two parameters and defaults, 80 - 24 - 24
        // - 8 leaves 24 bytes, or six words.
        const int64_t optional_size = size - int64_t(kFuncFixedSize) - params_size - defaults_size;
        if (optional_size < 0) throw InvalidData{};
        const int64_t optional_count = optional_size / 4;
        auto optional = [&](int64_t i, uint32_t fallback) {
            // A short record omits trailing optional words, so an index past the end yields the
            // fallback instead of an error.
            return i < optional_count ? rec.U32(int64_t(kFuncFixedSize) + i * 4) : fallback;
        };
        // The fallback for the help string offset becomes -1, which Doc() takes as no help string;
        // 0 would name the first string entry.
        func.doc = Doc(int32_t(optional(1, 0xFFFFFFFFu)), optional(0, 0), optional(5, 0));

        // The tables are located from the end of the record: parameters last, defaults just before
        // them. In the 80-byte example they start at 56 and 48, right after the optional words at
        // 24 to 47.
        const int64_t params_at = size - params_size;
        const int64_t defaults_at = params_at - defaults_size;
        Spend(params_size);
        func.params.resize(param_count);
        for (uint16_t p = 0; p < param_count; ++p) {
            ParamModel& param = func.params[p];
            const int64_t at = params_at + int64_t(p) * kParamEntrySize;
            param.type = Type(rec.I32(at), 0);
            const int32_t name = rec.I32(at + 4);
            // Kept apart from the name because Name() returns an empty string both for a missing
            // name and for one of length zero.
            param.has_name = name >= 0;
            param.name = Name(name);
            param.flags = USHORT(rec.U32(at + 8));
            // After this branch PARAMFLAG_FHASDEFAULT is set only where default_value was read.
            // Without a defaults table, flags of 0x30 become 0x10, so the optional flag survives.
            if (defaults_size > 0 && (param.flags & PARAMFLAG_FHASDEFAULT))
                param.default_value = Constant(rec.I32(defaults_at + int64_t(p) * 4));
            else
                param.flags &= USHORT(~PARAMFLAG_FHASDEFAULT);
        }
    }

    void ReadVariable(const Bytes& block, int32_t offset, VarModel& var) {
        block.Need(offset, kVarFixedSize);
        const int64_t size = block.U32(offset) & 0xFFFF;
        const Bytes rec = block.Sub(offset, size);
        // The Need above only proves that 20 bytes exist in the block; the record's own size could
        // still claim fewer.
        if (size < int64_t(kVarFixedSize)) throw InvalidData{};
        var.type = Type(rec.I32(0x04), 0);
        var.wVarFlags = WORD(rec.U32(0x08));
        const uint16_t kind = rec.U16(0x0C);
        if (kind > VAR_DISPATCH) throw InvalidData{};
        var.varkind = VARKIND(kind);
        const int32_t value = rec.I32(0x10);
        // The same word is an encoded constant for VAR_CONST and the instance offset for the other
        // kinds.
        if (var.varkind == VAR_CONST)
            var.value = Constant(value);
        else
            var.oInst = ULONG(value);
        const int64_t optional_count = (size - int64_t(kVarFixedSize)) / 4;
        auto optional = [&](int64_t i, uint32_t fallback) {
            return i < optional_count ? rec.U32(int64_t(kVarFixedSize) + i * 4) : fallback;
        };
        // Same scheme as for functions, except that the help string context is word 4 instead of
        // 5.
        var.doc = Doc(int32_t(optional(1, 0xFFFFFFFFu)), optional(0, 0), optional(4, 0));
    }

    // In a well-formed file every member has its own index entry, every
    // parameter and implemented interface its own bytes, so what is built
    // never stands for more bytes than the file has. A file that points many
    // of them at the same bytes, to multiply them, is refused.
    void Spend(int64_t bytes) {
        // The budget starts at the file size and is shared by all types in the parse. Reference
        // entries, member index entries and parameters are charged; spending it down to exactly
        // zero is still allowed.
        budget_ -= bytes;
        if (budget_ < 0) throw InvalidData{};
    }

    // A type is either a plain VARTYPE (negative: bit 31 set, VARTYPE in the
    // low word) or the offset of an 8-byte descriptor.
    TypeNode Type(int32_t encoded, int depth) {
        // Descriptors may point at each other or at themselves, and this limit is what ends such a
        // cycle. Each node has at most one inner type, so the recursion is a single chain and does
        // not branch.
        if (depth > kMaxTypeDepth) throw InvalidData{};
        TypeNode node;
        if (encoded < 0) {
            // For example, 0x80030003 gives 3, VT_I4, without touching the descriptor segment.
            node.vt = VARTYPE(uint32_t(encoded) & 0xFFFF);
            return node;
        }
        const Bytes& descs = segments_[kTypeDescSeg];
        descs.Need(encoded, 8);
        node.vt = VARTYPE(descs.U32(encoded) & 0xFFFF);
        const int32_t target = descs.I32(encoded + 4);
        // Only the base type selects the branch; modifier bits such as VT_BYREF stay in node.vt.
        switch (node.vt & VT_TYPEMASK) {
            case VT_PTR:
            case VT_SAFEARRAY:
                // The second word is itself an encoded type, so a pointer to a plain type needs
                // one descriptor and a pointer to a pointer needs two.
                node.inner.push_back(Type(target, depth + 1));
                break;
            case VT_USERDEFINED:
                // Ref() does not throw, so a reference that matches nothing marks this one type as
                // unresolved and the library still loads.
                node.href = Ref(target);
                break;
            case VT_CARRAY:
                ReadArray(target, depth, node);
                break;
            default:
                break;
        }
        return node;
    }

    // Array descriptor: element type, dimension count, then per dimension
    // its element count and lower bound.
    void ReadArray(int32_t offset, int depth, TypeNode& node) {
        const Bytes& arrays = segments_[kArrayDescSeg];
        arrays.Need(offset, 8);
        node.inner.push_back(Type(arrays.I32(offset), depth + 1));
        const uint16_t dims = arrays.U16(int64_t(offset) + 4);
        // The whole dimension table is checked before the loop appends anything. Two dimensions
        // take 16 bytes after the 8-byte head.
        arrays.Need(int64_t(offset) + 8, int64_t(dims) * 8);
        for (uint16_t d = 0; d < dims; ++d) {
            const int64_t at = int64_t(offset) + 8 + int64_t(d) * 8;
            node.dims.push_back({arrays.U32(at), arrays.I32(at + 4)});
        }
    }

    // A constant: either immediate (bit 31 set, VARTYPE in bits 26-30, the
    // value in the low 26 bits) or an offset into the custom-data segment,
    // where a VARTYPE word precedes the value.
    ConstValue Constant(int32_t encoded) {
        ConstValue value;
        if (encoded < 0) {
            const uint32_t bits = uint32_t(encoded);
            // For 0x8C000005 this gives type 3 (VT_I4) and the value 5.
            value.vt = VARTYPE((bits >> 26) & 0x1F);
            const uint32_t raw = bits & 0x3FFFFFF;
            // Narrow signed types are cut to their width and sign-extended: 0x8800FFFF is a VT_I2
            // of -1, where the raw bits would give 65535. The remaining types take the 26 bits as
            // a non-negative number.
            if (value.vt == VT_I2 || value.vt == VT_BOOL)
                value.integer = int16_t(raw & 0xFFFF);
            else if (value.vt == VT_I1)
                value.integer = int8_t(raw & 0xFF);
            else
                value.integer = raw;
            return value;
        }
        const Bytes& data = segments_[kCustDataSeg];
        value.vt = data.U16(encoded);
        // The value follows the type word directly, so it may be unaligned; the byte-wise readers
        // do not mind.
        const int64_t at = int64_t(encoded) + 2;
        switch (value.vt) {
            case VT_I1: value.integer = int8_t(data.U8(at)); break;
            case VT_UI1: value.integer = data.U8(at); break;
            case VT_I2:
            case VT_BOOL: value.integer = int16_t(data.U16(at)); break;
            case VT_UI2: value.integer = data.U16(at); break;
            case VT_I4:
            case VT_INT:
            case VT_ERROR:
            case VT_HRESULT: value.integer = data.I32(at); break;
            case VT_UI4:
            case VT_UINT: value.integer = data.U32(at); break;
            case VT_I8:
            case VT_UI8:
            // Kept as a 64-bit pattern: a VT_UI8 above the signed range appears negative in
            // integer and has to be read according to vt. VT_CY stays in its scaled form.
            case VT_CY: value.integer = LONGLONG(data.U64(at)); break;
            case VT_R4: {
                const uint32_t bits = data.U32(at);
                float f;
                // Copies the bit pattern; a cast would convert the number, and reading through a
                // float pointer would break the aliasing rules.
                std::memcpy(&f, &bits, sizeof f);
                value.real = f;
                break;
            }
            case VT_R8:
            case VT_DATE: {
                const uint64_t bits = data.U64(at);
                std::memcpy(&value.real, &bits, sizeof value.real);
                break;
            }
            // A 32-bit length comes first, then that many bytes of text.
            case VT_BSTR: value.text = data.Text(at + 4, data.U32(at)); break;
            // A type not handled here becomes an empty value and does not fail the whole library.
            default: value.vt = VT_EMPTY; break;
        }
        return value;
    }

    // A reference as the file stores it: the offset of a local type
    // description, or an import-table offset with bit 0 set.
    HREFTYPE Ref(int32_t raw) const {
        if (raw == -1) return kNoRef;
        const uint32_t href = uint32_t(raw);
        // A local reference must hit the start of a record, so href divided by the record size is
        // the index into the library's infos.
        if ((href & 3) == 0 && href % kTypeInfoRecordSize == 0 &&
            href / kTypeInfoRecordSize < uint32_t(type_count_))
            return href;
        // Clearing the low bits gives the entry's offset, which must fall on an entry boundary.
        // For 25 that is 24, the third import, and the segment must hold at least 36 bytes.
        if ((href & 3) == 1 && (href & ~3u) % kImportEntrySize == 0 &&
            (href & ~3u) + kImportEntrySize <= import_bytes_)
            return href;
        return kUnresolvedRef;
    }

    GUID Guid(int32_t offset) const {
        const Bytes& guids = segments_[kGuidSeg];
        // Only the first 16 bytes of the 24-byte entry are required, since the trailing 8 are not
        // read. A negative offset throws, so callers with an optional GUID test for it first.
        guids.Need(offset, kGuidEntrySize - 8);
        GUID guid;
        guid.Data1 = guids.U32(offset);
        guid.Data2 = guids.U16(int64_t(offset) + 4);
        guid.Data3 = guids.U16(int64_t(offset) + 6);
        for (int i = 0; i < 8; ++i) guid.Data4[i] = guids.U8(int64_t(offset) + 8 + i);
        return guid;
    }

    // Name entry: owner reference, hash chain link, a length byte (with the
    // hash above it), then the characters.
    std::u16string Name(int32_t offset) const {
        // A negative offset means unnamed and is not an error; offsets past the end still throw.
        if (offset < 0) return {};
        const Bytes& names = segments_[kNameSeg];
        // The length is one byte, so a name has at most 255 characters.
        return names.Text(int64_t(offset) + 12, names.U8(int64_t(offset) + 8));
    }

    // String entry: a 16-bit length, then the characters.
    std::u16string String(int32_t offset) const {
        const Bytes& strings = segments_[kStringSeg];
        // Unlike Name(), this has no value for a missing string: a negative offset throws, so
        // callers test it beforehand.
        return strings.Text(int64_t(offset) + 2, strings.U16(offset));
    }

    Documentation Doc(int32_t string_offset, DWORD help_context, DWORD help_string_context) const {
        Documentation doc;
        doc.help_context = help_context;
        doc.help_string_context = help_string_context;
        // Entry 0 is a real string, so absence is signalled by a negative offset, and
        // has_help_string tells it from an empty text.
        if (string_offset >= 0) {
            doc.help_string = String(string_offset);
            doc.has_help_string = true;
        }
        return doc;
    }

    // A view of the caller's buffer, which must stay alive during Read(). The segment views below
    // point into the same memory.
    Bytes file_;
    Bytes segments_[kSegmentCount];
    int32_t type_count_ = 0;
    size_t import_bytes_ = 0;
    int64_t budget_ = 0;  // bytes the members and parameters built may still stand for
};

}  // namespace

HRESULT ReadTypeLibrary(const unsigned char* data, size_t size,
                        std::shared_ptr<const TypeLibModel>* out) {
    // Cleared first, so the caller never keeps an older library after a failure.
    out->reset();
    try {
        // Built as a local object inside the try block: a parse that fails halfway discards it,
        // and running out of memory here is reported as E_OUTOFMEMORY too.
        auto lib = std::make_shared<TypeLibModel>();
        Reader reader(data, size);
        const HRESULT hr = reader.Read(*lib);
        // The model is handed over only when complete, and as a pointer to const, so it can be
        // shared without later changes through it.
        if (SUCCEEDED(hr)) *out = std::move(lib);
        return hr;
    } catch (const InvalidData&) {
        return TYPE_E_INVDATAREAD;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace kerf::typelib
