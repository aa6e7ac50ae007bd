/*
 * Pins down how a Brand is loaded from brand.json in a resources folder, and which values stand in
 * when the JSON can't supply them. Cases that need particular content write it through withFile
 * and compare the result with Brand::fallback(), whose own values the first test ties to literals.
 * The last case reads the process's real resources folder instead.
 */
#include "SupportTestUtil.h"
#include "app/support/Brand.h"

#include "platform/Bundle.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class BrandTest : public SupportTest {
protected:
    // EXPECT_TRUE is used because a fatal ASSERT needs a void function; after a failed write the
    // load still runs.
    Brand withFile(const std::string &content) {
        fs::path dir = qmtest::makeScratchDir("resources");
        EXPECT_TRUE(platform::FileIO::writeAtomic(dir / "brand.json", content).ok);
        return Brand::fromResources(dir);
    }
};

TEST_F(BrandTest, FallbackRecord) {
    const Brand &f = Brand::fallback();
    EXPECT_EQ(f.name, "Quillmar");
    EXPECT_EQ(f.tagline, "One window, your whole library.");
    EXPECT_EQ(f.endorsement, "by Lumevaro Studios");
    EXPECT_FALSE(f.domain.empty());
    EXPECT_EQ(f.category, "Document Studio");
    EXPECT_EQ(f.modules,
              (std::map<std::string, bool>{{"sort", true}, {"read", true}, {"compare", true}}));
    EXPECT_FALSE(f.paletteAccent);
    EXPECT_TRUE(f.has("compare"));
    // A module absent from the map counts as off, just like one listed as false.
    EXPECT_FALSE(f.has("sign"));
}

TEST_F(BrandTest, WholeFallbackWhenTheFileIsMissingOrNoObject) {
    EXPECT_EQ(Brand::fromResources(qmtest::makeScratchDir("empty")), Brand::fallback());
    EXPECT_EQ(Brand::fromResources(fs::path()), Brand::fallback());
    fs::path dir = qmtest::makeScratchDir("unreadable");
    // A folder under the file's name exists but can't be read as a file, and needs no permission
    // changes.
    fs::create_directory(dir / "brand.json");
    EXPECT_EQ(Brand::fromResources(dir), Brand::fallback());
    for (const char *content : {R"(["name","Other"])", "{not json", "\"Other\"", ""})
        EXPECT_EQ(withFile(content), Brand::fallback()) << content;
}

TEST_F(BrandTest, FieldsAreTakenOneByOne) {
    Brand onlyName = withFile(R"({"name":"Other"})");
    EXPECT_EQ(onlyName.name, "Other");
    EXPECT_EQ(onlyName.tagline, Brand::fallback().tagline);
    EXPECT_EQ(onlyName.modules, Brand::fallback().modules);
    EXPECT_FALSE(onlyName.paletteAccent);

    // The unknown member "extra" must not disturb the others.
    Brand full =
        withFile(R"({"name":"N","tagline":"T","endorsement":"E","domain":"d.example","category":"C",
                              "modules":{"sort":false,"sign":true},"palette_accent":"#112233","extra":1})");
    EXPECT_EQ(full,
              Brand("N", "T", "E", "d.example", "C", {{"sort", false}, {"sign", true}}, "#112233"));
    EXPECT_TRUE(full.has("sign"));
    EXPECT_FALSE(full.has("sort"));
    EXPECT_FALSE(full.has("compare")) << "the given modules replace the fallback's whole";

    // "sort" is valid here, yet "read":"yes" discards the whole map.
    Brand mixed = withFile(R"({"name":7,"modules":{"sort":true,"read":"yes"},"palette_accent":3})");
    EXPECT_EQ(mixed.name, "Quillmar") << "a member of the wrong type falls back";
    EXPECT_EQ(mixed.modules, Brand::fallback().modules)
        << "one non-boolean module: all from the fallback";
    EXPECT_FALSE(mixed.paletteAccent);
}

TEST_F(BrandTest, ProcessValuesCarryTheCurrentBrand) {
    EXPECT_EQ(Brand::current(), Brand::fromResources(platform::Bundle::resourcesDir()));
    // Equal addresses show that repeated calls return one shared object.
    EXPECT_EQ(&Brand::current(), &Brand::current());
    EXPECT_EQ(kBrand, Brand::current());
}

} // namespace
