// Reads AVI files back with tools we did not write (ffprobe, mediainfo, ffmpeg).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace avi_probe {

// Runs a shell command and returns what it wrote to stdout.
inline std::string Run(const std::string &command, int *exitCode = nullptr)
{
	std::string out;
	FILE *pipe = popen(command.c_str(), "r");
	if (!pipe)
		return out;
	char buffer[65536];
	size_t n;
	while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
		out.append(buffer, n);
	int status = pclose(pipe);
	if (exitCode)
		*exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return out;
}

inline bool HaveTool(const std::string &name)
{
	int code = 0;
	Run("command -v " + name + " >/dev/null 2>&1", &code);
	return code == 0;
}

inline std::string Quote(const std::filesystem::path &path)
{
	std::string out = "'";
	for (char c : path.string())
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return out + "'";
}

// key=value lines of ffprobe's first video stream, frames counted by decoding.
inline std::map<std::string, std::string> Stream(const std::filesystem::path &file)
{
	std::map<std::string, std::string> fields;
	std::istringstream lines(
	    Run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
	        "stream=codec_name,codec_tag_string,width,height,r_frame_rate,avg_frame_rate,"
	        "time_base,nb_read_frames,nb_read_packets -of default=noprint_wrappers=1 " +
	        Quote(file) + " 2>/dev/null"));
	std::string line;
	while (std::getline(lines, line)) {
		size_t eq = line.find('=');
		if (eq != std::string::npos)
			fields[line.substr(0, eq)] = line.substr(eq + 1);
	}
	return fields;
}

// Frames ffprobe decodes from the file (-1 when it cannot read it).
inline int FrameCount(const std::filesystem::path &file)
{
	auto fields = Stream(file);
	auto it = fields.find("nb_read_frames");
	return it == fields.end() || it->second.empty() ? -1 : std::atoi(it->second.c_str());
}

struct Packet {
	int64_t pts;
	int64_t duration;
};

// The video packets in file order, times in the stream's time base.
inline std::vector<Packet> Packets(const std::filesystem::path &file)
{
	std::vector<Packet> packets;
	std::istringstream lines(Run("ffprobe -v error -select_streams v:0 -show_entries "
	                             "packet=pts,duration -of csv=p=0 " +
	                             Quote(file) + " 2>/dev/null"));
	std::string line;
	while (std::getline(lines, line)) {
		Packet p {};
		if (std::sscanf(line.c_str(), "%ld,%ld", &p.pts, &p.duration) == 2)
			packets.push_back(p);
	}
	return packets;
}

// mediainfo's view of the video track: "Format|CodecID|Width|Height|FrameRate|FrameCount".
inline std::string MediaInfo(const std::filesystem::path &file)
{
	std::string out = Run("mediainfo --Inform='Video;%Format%|%CodecID%|%Width%|%Height%|"
	                      "%FrameRate%|%FrameCount%' " +
	                      Quote(file) + " 2>/dev/null");
	while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
		out.pop_back();
	return out;
}

// Every frame decoded by ffmpeg as top-down blue-green-red rows.
inline std::vector<uint8_t> DecodeBgr(const std::filesystem::path &file)
{
	std::string bytes =
	    Run("ffmpeg -v error -i " + Quote(file) + " -f rawvideo -pix_fmt bgr24 - 2>/dev/null");
	return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

} // namespace avi_probe
