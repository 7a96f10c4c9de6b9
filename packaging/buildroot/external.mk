include $(sort $(wildcard $(BR2_EXTERNAL_RENDERCLI_PATH)/librendercli/*.mk))
