// The built program as the dynamic loader meets it at every start.

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include <elf.h>

namespace {

// The parts of a 64-bit ELF image the loader reads for relocations.
struct LoadedImage {
    std::vector<Elf64_Phdr> segments;
    std::vector<Elf64_Dyn> dynamic;
    const uchar* bytes = nullptr;
    qint64 size = 0;

    std::optional<Elf64_Xword> entry(Elf64_Sxword tag) const
    {
        for (const Elf64_Dyn& d : dynamic)
            if (d.d_tag == tag)
                return d.d_un.d_val;
        return std::nullopt;
    }
    // The file bytes at a loaded address, when a segment holds `length` of them.
    const uchar* at(Elf64_Addr address, Elf64_Xword length) const
    {
        for (const Elf64_Phdr& s : segments)
            if (s.p_type == PT_LOAD && address >= s.p_vaddr && address + length <= s.p_vaddr + s.p_filesz
                && s.p_offset + (address - s.p_vaddr) + length <= Elf64_Xword(size))
                return bytes + s.p_offset + (address - s.p_vaddr);
        return nullptr;
    }
};

std::optional<LoadedImage> read(const uchar* bytes, qint64 size)
{
    Elf64_Ehdr header;
    if (size < qint64(sizeof header))
        return std::nullopt;
    std::memcpy(&header, bytes, sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_phentsize != sizeof(Elf64_Phdr)
        || header.e_phoff + Elf64_Xword(header.e_phnum) * sizeof(Elf64_Phdr) > Elf64_Xword(size))
        return std::nullopt;
    LoadedImage image;
    image.bytes = bytes;
    image.size = size;
    image.segments.resize(header.e_phnum);
    std::memcpy(image.segments.data(), bytes + header.e_phoff, header.e_phnum * sizeof(Elf64_Phdr));
    for (const Elf64_Phdr& s : image.segments) {
        if (s.p_type != PT_DYNAMIC || s.p_offset + s.p_filesz > Elf64_Xword(size))
            continue;
        image.dynamic.resize(s.p_filesz / sizeof(Elf64_Dyn));
        std::memcpy(image.dynamic.data(), bytes + s.p_offset, image.dynamic.size() * sizeof(Elf64_Dyn));
    }
    return image;
}

TEST(ProgramImage, RelativeRelocationsArePacked)
{
#if !defined(__x86_64__) || !defined(AMBRELLIS_PACKS_RELATIVE_RELOCATIONS)
    GTEST_SKIP() << "the linker packs no relative relocations here";
#else
    QFile program(qEnvironmentVariable("AMBRELLIS_PROGRAM"));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly)) << "AMBRELLIS_PROGRAM names the built program";
    const uchar* bytes = program.map(0, program.size());
    ASSERT_NE(bytes, nullptr);
    const std::optional<LoadedImage> image = read(bytes, program.size());
    ASSERT_TRUE(image && !image->dynamic.empty()) << "a dynamically linked ELF image";

    // Every pointer into the program itself (vtables, string tables, Qt's meta-object
    // data) is one bit of a bitmap, not 24 bytes of a table the loader reads through.
    EXPECT_TRUE(image->entry(DT_RELR) && image->entry(DT_RELRSZ).value_or(0) > 0);
    const Elf64_Xword tableSize = image->entry(DT_RELASZ).value_or(0);
    const uchar* table = image->entry(DT_RELA) ? image->at(*image->entry(DT_RELA), tableSize) : nullptr;
    ASSERT_TRUE(table || tableSize == 0);
    int relative = 0, others = 0;
    for (Elf64_Xword offset = 0; offset + sizeof(Elf64_Rela) <= tableSize; offset += sizeof(Elf64_Rela)) {
        Elf64_Rela r;
        std::memcpy(&r, table + offset, sizeof r);
        ++(ELF64_R_TYPE(r.r_info) == R_X86_64_RELATIVE ? relative : others);
    }
    EXPECT_EQ(relative, 0) << "left in the table beside " << others << " symbol relocations";
    EXPECT_GT(others, 0) << "the table was read: the program binds Qt's functions into its vtables";
#endif
}

// Every symbol a library imports at start is looked up through the loaded libraries in
// the order of the program's lookup scope until one defines it: the loader's time at
// start goes mostly into that walk, so the libraries most symbols end in come first.
TEST(ProgramImage, StartLookupsEndNearTheFrontOfTheScope)
{
#if !defined(AMBRELLIS_ORDERS_LOOKUP_SCOPE)
    GTEST_SKIP() << "this build keeps the link's own order (a sanitized build, or no ldd)";
#else
    if (qEnvironmentVariable("AMBRELLIS_PROGRAM").isEmpty())
        GTEST_SKIP() << "AMBRELLIS_PROGRAM is not set (run through ctest)";
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // The report without a display: it loads what every start loads, and ends at once.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.path());
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("scopes,bindings"));
    env.insert(QStringLiteral("LD_DEBUG_OUTPUT"), scratch.filePath(QStringLiteral("loader")));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("AMBRELLIS_PROGRAM"), {QStringLiteral("--probe")});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QStringList written = QDir(scratch.path()).entryList({QStringLiteral("loader.*")}, QDir::Files);
    ASSERT_EQ(written.size(), 1) << "the loader wrote its trace for the one process";
    QFile trace(scratch.filePath(written.front()));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));

    QHash<QString, int> place; // library path -> 1-based place in the program's scope
    static const QRegularExpression binding(QStringLiteral(R"(binding file \S+ \[0\] to (\S+) \[0\]: normal symbol)"));
    long walked = 0, lookups = 0;
    while (!trace.atEnd()) {
        const QString line = QString::fromUtf8(trace.readLine());
        if (place.isEmpty()) {
            const qsizetype at = line.indexOf(QLatin1String(" scope 0:"));
            if (at >= 0) {
                const QStringList scope = line.mid(at + 9).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                for (int i = 0; i < scope.size(); ++i)
                    place.insert(scope[i].trimmed(), i + 1);
            }
            continue;
        }
        const QRegularExpressionMatch m = binding.match(line);
        if (!m.hasMatch() || !place.contains(m.captured(1)))
            continue;
        walked += place.value(m.captured(1));
        ++lookups;
    }
    ASSERT_GT(place.size(), 20) << "the scope names the program and the libraries it loads";
    ASSERT_GT(lookups, 5000) << "the start's bindings were traced";
    // Named in the link's own order (the program's X11 helpers before libstdc++ and
    // libc, ICU and D-Bus behind all of the program's own), a lookup walked 17.
    EXPECT_LT(double(walked) / double(lookups), 11.0) << lookups << " lookups";
#endif
}

} // namespace
