// The device-path-from-text protocol for the node kinds the fake's handles carry: VenHw(GUID),
// VenMedia(GUID) and file paths (a node that begins with '\' takes the rest of the text). Any
// other node text is not understood (the conversion gives none). The path is pool memory, as
// the firmware's is.
#ifndef KOVRA_FAKEFW_DEVICE_PATH_FROM_TEXT_H
#define KOVRA_FAKEFW_DEVICE_PATH_FROM_TEXT_H

#include <cstring>

#include "../fakefw.h"
#include "uefi/device-path.h"

namespace fakefw {

class DevicePathFromText : public ProtocolModel<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL> {
public:
	static constexpr char ConvertTextToDeviceNode[] = "DevicePathFromText.ConvertTextToDeviceNode";
	static constexpr char ConvertTextToDevicePath[] = "DevicePathFromText.ConvertTextToDevicePath";

	explicit DevicePathFromText(FakeFirmware &fw) : fw_(fw)
	{
		bind_unbound_protocol<ConvertTextToDeviceNode, &DevicePathFromText::to_node>(
			protocol.ConvertTextToDeviceNode);
		bind_unbound_protocol<ConvertTextToDevicePath, &DevicePathFromText::to_path>(
			protocol.ConvertTextToDevicePath);
	}

	// The device path of text as bytes, or none when a node is not understood.
	static std::optional<std::vector<uint8_t>> convert(std::u16string_view text)
	{
		std::vector<DevicePathNode> nodes;
		while (!text.empty()) {
			if (text.front() == u'\\') {
				nodes.emplace_back(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP,
						   file_path_node_data(text));
				break;
			}
			const size_t slash = text.find(u'/');
			const std::u16string_view node = text.substr(0, slash);
			text = slash == text.npos ? std::u16string_view() : text.substr(slash + 1);
			auto vendor = [&](std::u16string_view prefix) -> std::optional<EFI_GUID> {
				if (node.substr(0, prefix.size()) != prefix || node.back() != u')')
					return std::nullopt;
				return guid_from_text(node.substr(prefix.size(),
								  node.size() - prefix.size() - 1));
			};
			if (auto g = vendor(u"VenHw("))
				nodes.emplace_back(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, vendor_node_data(*g));
			else if (auto g = vendor(u"VenMedia("))
				nodes.emplace_back(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, vendor_node_data(*g));
			else
				return std::nullopt;
		}
		return device_path(nodes);
	}

private:
	EFI_DEVICE_PATH_PROTOCOL *in_pool(const std::optional<std::vector<uint8_t>> &bytes)
	{
		if (!bytes)
			return nullptr;
		void *block = nullptr;
		if (fw_.allocate_pool(EfiBootServicesData, static_cast<UINTN>(bytes->size()), &block) !=
		    EFI_SUCCESS)
			return nullptr;
		std::memcpy(block, bytes->data(), bytes->size());
		return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(block);
	}
	EFI_DEVICE_PATH_PROTOCOL *to_path(const CHAR16 *text)
	{
		return text ? in_pool(convert(text)) : nullptr;
	}
	EFI_DEVICE_PATH_PROTOCOL *to_node(const CHAR16 *text)
	{
		if (!text || std::u16string_view(text).find(u'/') != std::u16string_view::npos)
			return nullptr;
		return in_pool(convert(text));
	}

	FakeFirmware &fw_;
};

} // namespace fakefw

#endif
