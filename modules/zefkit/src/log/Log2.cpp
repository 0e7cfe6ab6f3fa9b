#include "log/Log2.h"

#include <fstream>
#include <string>

#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/counter.hpp>
#include <boost/log/attributes/current_process_id.hpp>
#include <boost/log/attributes/current_process_name.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/detail/default_attribute_names.hpp>
#include <boost/log/utility/setup/from_settings.hpp>
#include <boost/log/utility/setup/from_stream.hpp>

#include "log/LogFactories.h"
#include "log/Logger.h"
#include "log/LoggerCore.h"

namespace appkit::logger {

namespace {

void addGlobalAttributes()
{
    namespace attrs = boost::log::attributes;
    namespace names = boost::log::aux::default_attribute_names;
    const auto core = boost::log::core::get();
    core->add_global_attribute(names::line_id(), attrs::counter<unsigned int>(1, 1));
    core->add_global_attribute(names::timestamp(), attrs::local_clock());
    core->add_global_attribute(names::process_id(), attrs::current_process_id());
    core->add_global_attribute(names::thread_id(), attrs::current_thread_id());
    core->add_global_attribute("AppName", attrs::constant<std::string>(boost::log::aux::get_process_name()));
}

} // namespace

Log2::Log2(const std::string& settingsPath)
{
    registerFactories();
    std::ifstream file(settingsPath);
    // Also when the file did not open: the parser then rejects the stream with its own error.
    boost::log::init_from_stream(file);
    addGlobalAttributes();
    updateSeverityThreshold();
}

Log2::Log2(const boost::log::settings& settings)
{
    registerFactories();
    boost::log::init_from_settings(settings);
    addGlobalAttributes();
    updateSeverityThreshold();
}

Log2::~Log2()
{
    boost::log::core::get()->remove_all_sinks();
    // Sinks added later by hand (tests' capture sinks) then see every level, as before any Log2.
    resetSeverityThreshold();
}

} // namespace appkit::logger
