// The engine table, the two strict configuration files and the launches
// built from them.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "local_ai/engine_table.hpp"
#include "support/test_env.hpp"

namespace zem::local_ai {
namespace engine_table_test {
namespace {

namespace fs = std::filesystem;

// An id matches only letter for letter: a capital, a space on either side or an empty text finds
// no row.
TEST(EngineTable, LookupIsExact) {
  struct Case {
    const char* id;
    const char* name;  // nullptr: unknown
    std::uint16_t port;
  } cases[] = {
      {"voice", "Zem Voice Engine", 8010}, {"image", "Zem Image Engine", 7860},
      {"motion", "Zem Motion Engine", 8188}, {"Voice", nullptr, 0},
      {" image", nullptr, 0},            {"motion ", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto row = engine_by_id(c.id);
    if (!c.name) {
      ASSERT_FALSE(row) << c.id;
      // The message repeats the id unchanged, so " image" gives two spaces after the colon and an
      // empty id leaves the text ending in a space.
      EXPECT_EQ(row.message(), std::string("Unknown engine: ") + c.id);
      continue;
    }
    ASSERT_TRUE(row) << c.id;
    EXPECT_EQ(row->name, c.name);
    EXPECT_EQ(row->port, c.port);
  }
  // Checked by position: 0 is voice, 1 is image and 2 is motion, the order in which the status
  // list also shows them. The start limits are in seconds.
  const auto& t = engine_table();
  EXPECT_EQ(t[0].start_timeout.count(), 45);
  EXPECT_EQ(t[1].start_timeout.count(), 90);
  EXPECT_EQ(t[2].start_timeout.count(), 180);
  EXPECT_EQ(t[1].health_path, "/sdapi/v1/sd-models");
}

TEST(EngineConfig, StrictReading) {
  // White space around the object, another key order and an unknown extra key are accepted. A key
  // given twice, a value of the wrong type, a missing key, a byte order mark, text after the
  // object, an array and an empty file are all refused.
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {R"({"pythonPath":"/p","workingDirectory":"/w","safetyDirectory":"/s"})", true},
      {" \t\r\n{\"safetyDirectory\":\"/s\",\"workingDirectory\":\"/w\",\"pythonPath\":\"/p\",\"x\":1}\n ", true},
      {R"({"pythonPath":"/p","workingDirectory":"/w","safetyDirectory":"/s","pythonPath":"/q"})", false},
      {R"({"pythonPath":5,"workingDirectory":"/w","safetyDirectory":"/s"})", false},
      {R"({"pythonPath":"/p","workingDirectory":"/w"})", false},
      {"\xEF\xBB\xBF{\"pythonPath\":\"/p\",\"workingDirectory\":\"/w\",\"safetyDirectory\":\"/s\"}", false},
      {R"({"pythonPath":"/p","workingDirectory":"/w","safetyDirectory":"/s"} x)", false},
      {R"(["/p","/w","/s"])", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto cfg = parse_image_config(c.text);
    EXPECT_EQ(cfg.has_value(), c.valid) << c.text;
    if (cfg) {
      // The valid rows hold the same values in a different order, so one set of expectations
      // serves them all.
      EXPECT_EQ(cfg->python_path, "/p");
      EXPECT_EQ(cfg->safety_directory, "/s");
    }
  }
  // The motion file needs only its two keys.
  EXPECT_TRUE(parse_motion_config(R"({"pythonPath":"/p","workingDirectory":"/w"})"));
  EXPECT_FALSE(parse_motion_config(R"({"pythonPath":"/p"})"));
}

// Prepares complete files for image and motion but no configuration files, so each test starts
// from an engine that is not set up. The tests build launch descriptions and start no process,
// which is why empty files can stand in for the interpreter, the scripts and the weights.
class LaunchSpecs : public ::testing::Test {
 protected:
  test::TempDir dir;
  EngineLaunchContext ctx;
  fs::path python, motion_dir, image_dir, safety;

  void SetUp() override {
    python = dir / "env" / "bin" / "python3";
    test::write_file(python, "");
    motion_dir = dir / "motion";
    test::write_file(motion_dir / "main.py", "");
    image_dir = dir / "image";
    test::write_file(image_dir / "backend" / "creative_image_runtime.py", "");
    safety = dir / "safety";
    test::write_file(safety / "config.json", "{}");
    test::write_file(safety / "model.safetensors", "");
    ctx.local_folder = dir / "local";
    fs::create_directories(ctx.local_folder);
    ctx.web_origin = "zemora://app";
  }
  // Writes the file through the JSON library, so paths are escaped properly. Tests that need a
  // broken file write the text themselves.
  void motion_config(const std::string& py, const std::string& wd) {
    test::write_file(ctx.local_folder / kMotionConfigFile,
                     Json({{"pythonPath", py}, {"workingDirectory", wd}}).dump());
  }
  void image_config(const std::string& py, const std::string& wd, const std::string& sd) {
    test::write_file(ctx.local_folder / kImageConfigFile,
                     Json({{"pythonPath", py}, {"workingDirectory", wd}, {"safetyDirectory", sd}}).dump());
  }
  // Turns a launch into text that a table can compare: an empty string means the launch was
  // accepted. The context is read anew on each call, so a test may change a file or a callback in
  // between.
  std::string message(std::string_view id) {
    auto spec = engine_launch_spec(ctx, id);
    return spec ? "" : spec.message();
  }
};

TEST_F(LaunchSpecs, MotionChecks) {
  const std::string incomplete = "The Zem Motion Engine files on this PC are incomplete.";
  EXPECT_EQ(message("motion"), "The Zem Motion Engine is not set up on this PC.");
  // The byte 0xff cannot occur in UTF-8. A file that is not valid text is treated like a missing
  // one, whereas readable JSON with a wrong type is reported as invalid settings.
  test::write_file(ctx.local_folder / kMotionConfigFile, "{\"pythonPath\":\"/p\xff\",\"workingDirectory\":\"/w\"}");
  EXPECT_EQ(message("motion"), "The Zem Motion Engine is not set up on this PC.");
  test::write_file(ctx.local_folder / kMotionConfigFile, "{\"pythonPath\":1,\"workingDirectory\":\"/w\"}");
  EXPECT_EQ(message("motion"), "The Zem Motion Engine settings are invalid.");
  // Each row but the last breaks one condition: a relative interpreter, a relative folder, a
  // folder as the interpreter, a file as the working folder, and a folder without main.py. The
  // good row must stay last, because the launch built after the loop uses the configuration it
  // leaves behind.
  struct Case {
    std::string py, wd, want;
  } cases[] = {
      {"python", motion_dir.string(), incomplete},
      {python.string(), "motion", incomplete},
      {(dir / "env" / "bin").string(), motion_dir.string(), incomplete},
      {python.string(), (motion_dir / "main.py").string(), incomplete},
      {python.string(), image_dir.string(), incomplete},
      {python.string(), motion_dir.string(), ""},
  };
  for (const auto& c : cases) {
    motion_config(c.py, c.wd);
    EXPECT_EQ(message("motion"), c.want) << c.py << " " << c.wd;
  }
  auto spec = engine_launch_spec(ctx, "motion");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->program, python.string());
  EXPECT_EQ(spec->working_dir, motion_dir);
  // Port 8188 comes from the table, as this context leaves the rows at their defaults. The order
  // matters too, since each option is followed by its value.
  const std::vector<std::string> args = {"main.py", "--listen", "127.0.0.1", "--port", "8188", "--preview-method",
                                         "auto", "--enable-cors-header", "zemora://app"};
  EXPECT_EQ(spec->args, args);
  EXPECT_TRUE(spec->env.empty());
}

TEST_F(LaunchSpecs, ImageChecks) {
  const std::string incomplete = "The Zem Image Engine files on this PC are incomplete.";
  EXPECT_EQ(message("image"), "The Zem Image Engine is not set up on this PC.");
  // The safety folder is left out of the settings, which makes them invalid; a folder that is
  // named but lacks files is reported as incomplete instead.
  test::write_file(ctx.local_folder / kImageConfigFile,
                   Json({{"pythonPath", python.string()}, {"workingDirectory", image_dir.string()}}).dump());
  EXPECT_EQ(message("image"), "The Zem Image Engine settings are invalid.");
  const fs::path bin_only = dir / "bin-only";
  test::write_file(bin_only / "config.json", "{}");
  test::write_file(bin_only / "pytorch_model.bin", "");
  const fs::path no_config = dir / "no-config";
  test::write_file(no_config / "model.safetensors", "");
  const fs::path no_weights = dir / "no-weights";
  test::write_file(no_weights / "config.json", "{}");
  // Either weights file will do, but config.json is needed with it, and the path must be absolute:
  // the relative "safety" is refused.
  struct Case {
    fs::path sd;
    std::string want;
  } cases[] = {
      {safety, ""}, {bin_only, ""}, {no_config, incomplete}, {no_weights, incomplete}, {"safety", incomplete},
  };
  for (const auto& c : cases) {
    image_config(python.string(), image_dir.string(), c.sd.string());
    EXPECT_EQ(message("image"), c.want) << c.sd;
  }
  // One level too deep: the script is looked for below a backend folder inside the working folder,
  // and there is none here.
  image_config(python.string(), (image_dir / "backend").string(), safety.string());
  EXPECT_EQ(message("image"), incomplete);
  // Puts the good configuration back, since the launch below is built from the file written last.
  image_config(python.string(), image_dir.string(), safety.string());
  auto spec = engine_launch_spec(ctx, "image");
  ASSERT_TRUE(spec);
  const std::vector<std::string> args = {"-m",   "uvicorn", "backend.creative_image_runtime:app", "--host",
                                         "127.0.0.1", "--port", "7860"};
  EXPECT_EQ(spec->args, args);
  ASSERT_EQ(spec->env.size(), 1u);
  EXPECT_EQ(spec->env[0], std::make_pair(std::string("ZEMRA_SD_SAFETY_DIR"), safety.string()));

  // The interpreter's folder comes first on PATH, then the launch's own pairs.
  auto env = engine_environment(*spec, "/usr/bin:/bin");
  // Finds the first entry that starts with the name and an equals sign, so a longer name with the
  // same beginning does not match. "<unset>" keeps a missing variable apart from an empty one.
  auto value = [&](const std::string& name) -> std::string {
    for (const auto& e : env)
      if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
    return "<unset>";
  };
  EXPECT_EQ(value("PATH"), (dir / "env" / "bin").string() + ":/usr/bin:/bin");
  EXPECT_EQ(value("ZEMRA_SD_SAFETY_DIR"), safety.string());
}

TEST_F(LaunchSpecs, Voice) {
  // No callback has been set yet, so the launch falls back to its own message; once a locator is
  // set, its error is passed on word for word.
  EXPECT_EQ(message("voice"), "The Zem Voice Engine files were not found.");
  ctx.locate_voice_files = []() -> Result<fs::path> { return fail("Voice engine files not found"); };
  EXPECT_EQ(message("voice"), "Voice engine files not found");
  // This folder is not created, yet the launch is accepted below, so the locator's answer is taken
  // as it is.
  ctx.locate_voice_files = [&]() -> Result<fs::path> { return dir / "voice"; };
  // The files are located before Python is looked for, so this message can appear only once the
  // locator succeeds.
  ctx.find_python = [] { return std::optional<std::string>(); };
  EXPECT_EQ(message("voice"), "Python was not found on this PC. Install Python 3.10+ to use the Zem Voice Engine.");
  ctx.find_python = [&] { return std::optional<std::string>(python.string()); };
  auto spec = engine_launch_spec(ctx, "voice");
  ASSERT_TRUE(spec);
  const std::vector<std::string> args = {"-m", "uvicorn", "backend.server:app", "--host", "127.0.0.1", "--port",
                                         "8010"};
  EXPECT_EQ(spec->args, args);
  EXPECT_EQ(spec->working_dir, dir / "voice");
  EXPECT_TRUE(spec->env.empty());
  EXPECT_EQ(message("Voice"), "Unknown engine: Voice");
}

}  // namespace
}  // namespace engine_table_test
}  // namespace zem::local_ai
